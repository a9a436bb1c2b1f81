// The file-backed preference store: its value notation, the file rules for
// damaged input, atomic replacement and where the file lives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

class PrefsStore : public testing::Test {
 protected:
  void SetUp() override {
    platform_prefs_reset_process_state_for_tests();
    platform_set_user_data_dir_override(dir_.path().c_str());
    path_ = dir_.file(kPlatformPrefsFileName);
  }
  void TearDown() override {
    platform_prefs_reset_process_state_for_tests();
    platform_set_user_data_dir_override(nullptr);
  }
  // Writes the file as an editor would and makes the store read it.
  void write_file(const std::string& text) {
    qel_test::write_text(path_, text);
    platform_prefs_reload();
  }
  static PlatformPrefValue parse(const std::string& text, bool* ok) {
    PlatformPrefValue v;
    *ok = platform_prefs_parse_value(text.data(), text.size(), &v);
    return v;
  }

  qel_test::TempDir dir_;
  std::string path_;
};

PlatformPrefValue sample_value() {
  PlatformPrefValue inner = PlatformPrefValue::Array();
  inner.append(PlatformPrefValue::Int(INT64_MIN));
  inner.append(PlatformPrefValue::Int(INT64_MAX));
  inner.append(PlatformPrefValue::Bool(true));
  inner.append(PlatformPrefValue::Array());
  inner.append(PlatformPrefValue::Dict());
  PlatformPrefValue v = PlatformPrefValue::Dict();
  v.set("text", PlatformPrefValue::String("quote\" back\\ line\n tab\t cr\r ctrl\x01 slash/ \xC3\xA9"));
  v.set("list", inner);
  v.set("flag", PlatformPrefValue::Bool(false));
  v.set("", PlatformPrefValue::Int(-7));
  return v;
}

TEST_F(PrefsStore, NotationRoundTrips) {
  const PlatformPrefValue v = sample_value();
  const std::string text = platform_prefs_format_value(v);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one value stays on one line";
  bool ok = false;
  const PlatformPrefValue back = parse(text, &ok);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(platform_prefs_format_value(back), text);
  ASSERT_EQ(back.type, PlatformPrefType::kDict);
  EXPECT_EQ(back.find("text")->text, v.find("text")->text);
  EXPECT_EQ(back.find("list")->items[0].integer, INT64_MIN);
  EXPECT_EQ(back.find("list")->items[1].integer, INT64_MAX);
  EXPECT_TRUE(back.find("list")->items[2].boolean);
  EXPECT_EQ(back.find("")->integer, -7);
  EXPECT_EQ(back.find("missing"), nullptr);
}

TEST_F(PrefsStore, NotationAcceptsAndRejects) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string deep8 = std::string(8, '[') + "1" + std::string(8, ']');
  const std::string deep9 = std::string(9, '[') + "1" + std::string(9, ']');
  std::string items4096 = "[0";
  for (int i = 1; i < 4096; ++i) items4096 += ",0";
  const std::string items4097 = items4096 + ",0]";
  items4096 += "]";
  const Case cases[] = {
      {"  42 ", true}, {"-0", true}, {"[ ]", true}, {"{}", true}, {"\"\\u00e9\\/\"", true},
      {"{\"a\": 1, \"a\": 2}", true}, {deep8, true}, {items4096, true},
      {"\"" + std::string(8192, 'x') + "\"", true},
      {"", false}, {"tru", false}, {"truex", false}, {"1.5", false}, {"+3", false}, {"1e3", false},
      {"9223372036854775808", false}, {"-9223372036854775809", false}, {"-", false},
      {"\"open", false}, {"\"bad\\q\"", false}, {"\"\\u0000\"", false}, {"\"\\ud800\"", false},
      {"\"\\u12\"", false}, {std::string("\"a\tb\""), false}, {"[1,]", false}, {"[1 2]", false},
      {"{\"a\" 1}", false}, {"{a: 1}", false}, {"{\"a\": }", false}, {"1 2", false}, {"null", false},
      {deep9, false}, {items4097, false}, {"\"" + std::string(8193, 'x') + "\"", false},
      {std::string("1\0", 2), false},
  };
  for (const Case& c : cases) {
    bool ok = false;
    parse(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text.substr(0, 60);
  }
  bool ok = false;
  EXPECT_EQ(parse("\"\\u00e9\"", &ok).text, "\xC3\xA9");
  EXPECT_EQ(parse("{\"a\": 1, \"a\": 2}", &ok).find("a")->integer, 2);
  EXPECT_FALSE(platform_prefs_parse_value(nullptr, 0, nullptr));
}

TEST_F(PrefsStore, ValuesPersistThroughAnAtomicRewrite) {
  EXPECT_EQ(platform_prefs_path(), path_);
  EXPECT_EQ(platform_prefs_get("Answer"), nullptr);
  ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(42)));
  ASSERT_TRUE(platform_prefs_set("Nested", sample_value()));
  ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(43)));
  EXPECT_EQ(qel_test::temporaries_beside(path_), std::vector<std::string>{}) << "no temporary file is left";

  // The next run reads what this one wrote.
  platform_prefs_reload();
  ASSERT_NE(platform_prefs_get("Answer"), nullptr);
  EXPECT_EQ(platform_prefs_get("Answer")->integer, 43);
  EXPECT_EQ(platform_prefs_format_value(*platform_prefs_get("Nested")),
            platform_prefs_format_value(sample_value()));
  const std::string text = qel_test::read_text(path_);
  EXPECT_NE(text.find("\nAnswer = 43\n"), std::string::npos) << text;

  ASSERT_TRUE(platform_prefs_remove("Answer"));
  platform_prefs_reload();
  EXPECT_EQ(platform_prefs_get("Answer"), nullptr);
  EXPECT_NE(platform_prefs_get("Nested"), nullptr);

  EXPECT_FALSE(platform_prefs_set("bad key", PlatformPrefValue::Int(1)));
  EXPECT_FALSE(platform_prefs_set("", PlatformPrefValue::Int(1)));
  EXPECT_FALSE(platform_prefs_set(std::string(129, 'k').c_str(), PlatformPrefValue::Int(1)));
  EXPECT_TRUE(platform_prefs_set(std::string(128, 'k').c_str(), PlatformPrefValue::Int(1)));
}

TEST_F(PrefsStore, DamagedLinesAreSkippedAndTheRestKept) {
  std::string text =
      "# comment\r\n"
      "Good = 1\r\n"
      "garbage without equals\n"
      "bad key! = 2\n"
      "Cut = [1, 2\n"
      "Trailing = 5 6\n"
      "   \n"
      "Twice = 1\n"
      "Twice = \"second\"\n"
      "Nul = \"a@b\"\n"
      "Long = \"" + std::string(70000, 'x') + "\"\n"
      "After = true\n"
      "Deep = " + std::string(9, '[') + std::string(9, ']') + "\n"
      "Last = {\"k\": [3]}";  // no final line feed
  text[text.find("a@b") + 1] = '\0';
  write_file(text);
  ASSERT_NE(platform_prefs_get("Good"), nullptr);
  EXPECT_EQ(platform_prefs_get("Good")->integer, 1);
  for (const char* absent : {"bad", "Cut", "Trailing", "Nul", "Long", "Deep"}) {
    EXPECT_EQ(platform_prefs_get(absent), nullptr) << absent;
  }
  EXPECT_EQ(platform_prefs_get("Twice")->text, "second");
  EXPECT_TRUE(platform_prefs_get("After")->boolean);
  EXPECT_EQ(platform_prefs_get("Last")->find("k")->items[0].integer, 3);
}

TEST_F(PrefsStore, OversizedOrBinaryFilesGiveAnEmptyStore) {
  std::string big = "Key = 1\n";
  big += std::string(kPlatformPrefsMaxFileBytes, '#');
  write_file(big);
  EXPECT_EQ(platform_prefs_get("Key"), nullptr);

  std::string noise(5000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  write_file(noise);
  EXPECT_EQ(platform_prefs_get("Key"), nullptr);

  // A directory where the file should be reads as empty too.
  platform_prefs_set_path_override(dir_.path().c_str());
  EXPECT_EQ(platform_prefs_get("Key"), nullptr);
}

// A named pipe as the preference file is refused with a line that says so,
// at once: nobody writes to it, and waiting for a writer would hang the
// program before its window. Writes never replace it: with nobody reading
// one is refused with one line (the value stays in memory), with a reader
// the text goes into the pipe. A folder in its place is refused too.
TEST_F(PrefsStore, ANamedPipeAsTheFileIsNotReadAndWrittenOnlyInPlace) {
  const auto is_pipe = [this] {
    struct stat st {};
    return lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  {
    const qel_test::NamedPipe pipe(path_, "Key = 1\n");
    testing::internal::CaptureStderr();
    platform_prefs_reload();
    EXPECT_EQ(platform_prefs_get("Key"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[prefs] " + path_ + " is not a regular file; the preferences were not read\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform_prefs_set("Answer", PlatformPrefValue::Int(42)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[prefs] " + path_ + ": no program is reading from the pipe; the preferences were not written\n");
    EXPECT_TRUE(is_pipe());
    EXPECT_EQ(platform_prefs_get("Answer")->integer, 42);
  }
  {
    qel_test::PipeReader reader(path_);
    ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(43)));
    EXPECT_NE(reader.text().find("\nAnswer = 43\n"), std::string::npos);
    EXPECT_TRUE(is_pipe());
    EXPECT_EQ(qel_test::temporaries_beside(path_), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(path_ + ".rejected"));
  }
  ASSERT_TRUE(std::filesystem::create_directory(path_));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform_prefs_set("Answer", PlatformPrefValue::Int(44)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[prefs] " + path_ + ": Is a directory; the preferences were not written\n");
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// Each rewrite keeps the file it replaces as "<file>.bak".
TEST_F(PrefsStore, ARewriteKeepsThePreviousFileAsTheBackup) {
  ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(1)));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak")) << "nothing to keep before the first file";
  const std::string first = qel_test::read_text(path_);
  ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(2)));
  EXPECT_EQ(qel_test::read_text(path_ + ".bak"), first);
  const std::string second = qel_test::read_text(path_);
  ASSERT_TRUE(platform_prefs_remove("Answer"));
  EXPECT_EQ(qel_test::read_text(path_ + ".bak"), second);
  EXPECT_EQ(qel_test::read_text(path_).find("Answer"), std::string::npos);
}

// A file over the size limit is read as empty, but its contents are not lost
// to the defaults written next: the file is kept as "<file>.rejected", which
// later writes leave alone.
TEST_F(PrefsStore, AnOversizedFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
  std::string big = "Key = 1\n";
  big += std::string(kPlatformPrefsMaxFileBytes, '#');
  write_file(big);
  EXPECT_EQ(platform_prefs_get("Key"), nullptr);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(platform_prefs_set("Volume", PlatformPrefValue::Int(80)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[prefs] " + path_ +
                                                        " could not be read (too large or damaged); kept as " + path_ +
                                                        ".rejected\n");
  EXPECT_EQ(qel_test::read_text(path_ + ".rejected"), big);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
  ASSERT_TRUE(platform_prefs_set("Volume", PlatformPrefValue::Int(90)));
  EXPECT_EQ(qel_test::read_text(path_ + ".rejected"), big);
  platform_prefs_reload();
  EXPECT_EQ(platform_prefs_get("Volume")->integer, 90);
}

TEST_F(PrefsStore, AFailedWriteLeavesTheOldFileAndKeepsTheValueInMemory) {
  ASSERT_TRUE(platform_prefs_set("Kept", PlatformPrefValue::Int(1)));
  const std::string before = qel_test::read_text(path_);
  // The temporary file cannot be created, as on a read-only file system, or
  // the disk is full: the system's reason is told and kept for the banner.
  const struct {
    qel_test::WriteFault::Kind kind;
    std::string reason;
  } faults[] = {{qel_test::WriteFault::Kind::kCannotCreate, "Read-only file system"},
                {qel_test::WriteFault::Kind::kDiskFull, "No space left on device"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.reason);
    {
      qel_test::WriteFault fault(f.kind, path_, EROFS);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(platform_prefs_set("Kept", PlatformPrefValue::Int(2)));
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "[prefs] " + path_ + ": " + f.reason + "; the preferences were not written\n");
      EXPECT_EQ(platform_prefs_write_failure(), f.reason);
    }
    EXPECT_EQ(qel_test::read_text(path_), before);
    EXPECT_EQ(platform_prefs_get("Kept")->integer, 2);
    platform_prefs_reload();
    EXPECT_EQ(platform_prefs_get("Kept")->integer, 1);
  }
  ASSERT_TRUE(platform_prefs_set("Kept", PlatformPrefValue::Int(2)));
  EXPECT_EQ(platform_prefs_write_failure(), "");

  // A store whose folder cannot be made (a file is in the way) still answers.
  qel_test::write_text(dir_.file("blocker"), "x");
  platform_prefs_set_path_override(dir_.file("blocker/sub/prefs").c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform_prefs_set("Kept", PlatformPrefValue::Int(3)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[prefs] " + dir_.file("blocker/sub/prefs") + ": Not a directory; the preferences were not written\n");
  EXPECT_EQ(platform_prefs_get("Kept")->integer, 3);
}

// A preference file that links elsewhere stays a link; the file it leads to
// is rewritten, the one it replaces kept beside the link as "<file>.bak".
TEST_F(PrefsStore, ALinkedFileStaysALink) {
  const std::string elsewhere = dir_.file("elsewhere.prefs");
  qel_test::write_text(elsewhere, "Answer = 1\n");
  ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
  platform_prefs_reload();
  ASSERT_EQ(platform_prefs_get("Answer")->integer, 1);
  ASSERT_TRUE(platform_prefs_set("Answer", PlatformPrefValue::Int(2)));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_NE(qel_test::read_text(elsewhere).find("\nAnswer = 2\n"), std::string::npos);
  EXPECT_EQ(qel_test::read_text(path_ + ".bak"), "Answer = 1\n");
}

TEST_F(PrefsStore, TheFileFollowsTheOverridesButNotTheSaveDirectory) {
  ASSERT_TRUE(platform_prefs_set("Where", PlatformPrefValue::String("user dir")));
  // An explicit file wins, and the store switches to it at the next access.
  platform_prefs_set_path_override(dir_.file("other.prefs").c_str());
  EXPECT_EQ(platform_prefs_path(), dir_.file("other.prefs"));
  EXPECT_EQ(platform_prefs_get("Where"), nullptr);
  platform_prefs_set_path_override(nullptr);
  EXPECT_EQ(platform_prefs_get("Where")->text, "user dir");

  // Without overrides the file is in SDL's preference folder, whatever
  // QEL1_USER_DIR says (that variable moves the saves only).
  qel_test::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  setenv("QEL1_USER_DIR", dir_.file("saves").c_str(), 1);
  platform_set_user_data_dir_override(nullptr);
  EXPECT_EQ(platform_prefs_path(), home.path() + "/Halvex/QEL1Recomp/QEL1Recomp.prefs");
  EXPECT_EQ(platform_prefs_get("Where"), nullptr);
  unsetenv("QEL1_USER_DIR");
}

}  // namespace
