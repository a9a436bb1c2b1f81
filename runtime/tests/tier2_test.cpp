// Tier-2 discoveries: folding, one journal line per new record, the manifest,
// its paths and the work-RAM routine snapshots. Journal lines and manifests
// are checked by parsing them as JSON.
#include "runtime/tier2.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "runtime/rtl.h"
#include "runtime/tests/sched_fixture.h"
#include "testsupport/child_run.h"
#include "testsupport/named_pipe.h"
#include "testsupport/write_faults.h"

namespace {

using qel_test::JsonValue;
using qel_test::SchedTest;

class Tier2Test : public SchedTest {
 protected:
  void SetUp() override {
    SchedTest::SetUp();
    setenv("VEXARECOMP_TIER2_JOURNAL", journal_path().c_str(), 1);
    setenv("VEXARECOMP_TIER2_MANIFEST", manifest_path().c_str(), 1);
  }
  std::string manifest_path() const { return tmp.file("coverage.json"); }

  JsonValue manifest() {
    Tier2CoverageWriteManifest(manifest_path().c_str(), "qel1");
    JsonValue v;
    std::string error;
    EXPECT_TRUE(qel_test::parse_json(qel_test::read_text(manifest_path()), &v, &error)) << error;
    return v;
  }
};

TEST_F(Tier2Test, DiscoveryIsFoldedAndJournalledOnce) {
  EXPECT_EQ(tier2_discover(0x808123, 0x819000, 0, kTier2CallGap, kTier2Pending), 0);
  EXPECT_EQ(tier2_discover(0x008123, 0x019000, 0, kTier2CallGap, kTier2Clean), 0);  // the same record
  EXPECT_EQ(tier2_discover(0x808123, 0x819000, 0, kTier2IndirectDispatch, kTier2Clean), 1);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue& first = lines[0];
  EXPECT_EQ(text(first, "schema"), "vexarecomp tier2 discovery v1");
  EXPECT_EQ(text(first, "rom_title"), "unknown");
  EXPECT_EQ(text(first, "site_pc24"), "0x008123");
  EXPECT_EQ(text(first, "target_pc24"), "0x019000");
  EXPECT_EQ(text(first, "entry_mx"), "M0X0");
  EXPECT_EQ(text(first, "site_kind"), "call_gap");
  EXPECT_EQ(number(first, "clean_hits"), 0);
  EXPECT_EQ(number(first, "bail_hits"), 0);
  EXPECT_TRUE(first.get("outcome_pending")->boolean);
  EXPECT_EQ(text(lines[1], "site_kind"), "indirect_dispatch");
  EXPECT_EQ(number(lines[1], "clean_hits"), 1);
  EXPECT_FALSE(lines[1].get("outcome_pending")->boolean);
  EXPECT_EQ(text(first, "capture_id"), text(lines[1], "capture_id"));
}

// A pending discovery's later outcomes change only the manifest's counts.
TEST_F(Tier2Test, OutcomesCountInTheManifest) {
  tier2_discover(0x809000, 0x80A000, 3, kTier2IndirectDispatch, kTier2Pending);
  tier2_record(0x809000, 0x80A000, 3, kTier2IndirectDispatch, 1);
  tier2_record(0x809000, 0x80A000, 3, kTier2IndirectDispatch, 0);
  tier2_record(0x809000, 0x80A000, 3, kTier2IndirectDispatch, 5);
  tier2_record(0x809000, 0x80A000, 3, 9, 1);  // an unknown kind is written as indirect_dispatch
  EXPECT_EQ(journal().size(), 2u);
  int distinct = 0;
  uint64_t clean = 0, bail = 0;
  interp_tier2_stats(&distinct, &clean, &bail);
  EXPECT_EQ(distinct, 2);
  EXPECT_EQ(clean, 3u);
  EXPECT_EQ(bail, 1u);

  const JsonValue m = manifest();
  EXPECT_EQ(text(m, "schema"), "vexarecomp tier2 coverage v1");
  EXPECT_EQ(number(m, "distinct_sites"), 2);
  const JsonValue* list = m.get("discoveries");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->array.size(), 2u);
  const JsonValue& d = list->array[0];
  EXPECT_EQ(text(d, "site_pc24"), "0x009000");
  EXPECT_EQ(text(d, "entry_mx"), "M1X1");
  EXPECT_EQ(number(d, "clean_hits"), 2);
  EXPECT_EQ(number(d, "bail_hits"), 1);
  EXPECT_EQ(text(list->array[1], "site_kind"), "indirect_dispatch");
  ASSERT_NE(m.get("ram_routines"), nullptr);
  EXPECT_TRUE(m.get("ram_routines")->array.empty());
}

TEST_F(Tier2Test, TitleShapesTheCaptureIdAndTheDefaultPaths) {
  unsetenv("VEXARECOMP_TIER2_JOURNAL");
  unsetenv("VEXARECOMP_TIER2_MANIFEST");
  setenv("VEXARECOMP_TIER2_DIR", tmp.path().c_str(), 1);
  const std::string manifest = tier2_capture_manifest_path("Qel One!");
  const std::string prefix = tmp.path() + "/tier2_qel_one__";
  EXPECT_EQ(manifest.rfind(prefix, 0), 0u) << manifest;
  const std::string pid = "_p" + std::to_string(getpid()) + ".json";
  EXPECT_EQ(manifest.substr(manifest.size() - pid.size()), pid);
  EXPECT_EQ(std::string(tier2_capture_journal_path("ignored")), manifest + "l");  // ".json" becomes ".jsonl"

  Tier2CoverageWriteDefaultManifest("Qel One!");
  JsonValue v;
  ASSERT_TRUE(qel_test::parse_json(qel_test::read_text(manifest), &v));
  EXPECT_EQ(text(v, "rom_title"), "Qel One!");
  unsetenv("VEXARECOMP_TIER2_DIR");
}

// With the working-directory default switched off and no switch set, a run
// writes no tier-2 file and reports nothing; a switch still names a place.
TEST_F(Tier2Test, DefaultOutputSwitchedOffWritesNothing) {
  unsetenv("VEXARECOMP_TIER2_JOURNAL");
  unsetenv("VEXARECOMP_TIER2_MANIFEST");
  unsetenv("VEXARECOMP_TIER2_DIR");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  Tier2SetDefaultOutputEnabled(false);
  testing::internal::CaptureStderr();
  tier2_discover(0x808123, 0x819000, 0, kTier2CallGap, kTier2Clean);
  Tier2CoverageWriteDefaultManifest("qel1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(tier2_capture_manifest_path("qel1"), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  std::filesystem::current_path(previous);

  tier2_reset_process_state_for_tests();
  Tier2SetDefaultOutputEnabled(false);
  setenv("VEXARECOMP_TIER2_DIR", tmp.path().c_str(), 1);
  EXPECT_EQ(std::string(tier2_capture_manifest_path("qel1")).rfind(tmp.path() + "/tier2_qel1_", 0), 0u);
  unsetenv("VEXARECOMP_TIER2_DIR");
}

TEST_F(Tier2Test, JournalPathAppendsItsSuffixToAManifestWithoutJson) {
  unsetenv("VEXARECOMP_TIER2_JOURNAL");
  setenv("VEXARECOMP_TIER2_MANIFEST", tmp.file("coverage.out").c_str(), 1);
  EXPECT_EQ(std::string(tier2_capture_journal_path("x")), tmp.file("coverage.out.jsonl"));
}

// A routine in work RAM is snapshot at its first outcome and compared again
// while it has at most 63 hits.
TEST_F(Tier2Test, WorkRamRoutinesAreSnapshotAndCheckedForChanges) {
  uint8_t* routine_a = g_ram + 0x2000;  // LDA #$01; RTS
  routine_a[0] = 0xA9;
  routine_a[1] = 0x01;
  routine_a[2] = 0x60;
  uint8_t* routine_b = g_ram + 0x3000;
  routine_b[0] = 0xEA;
  routine_b[1] = 0x60;
  for (int i = 0; i < 5; ++i) {
    if (i == 4) routine_a[1] = 0x02;  // rewritten before the fifth outcome
    tier2_record(0x809000, 0x7E2000, 0, kTier2IndirectDispatch, 1);
  }
  for (int i = 0; i < 65; ++i) {
    if (i == 64) routine_b[0] = 0x1A;  // changed after its 64th hit: no longer compared
    tier2_record(0x809100, 0x7E3000, 0, kTier2IndirectDispatch, 1);
  }
  for (int i = 0x4000; i < 0x4200; ++i) g_ram[i] = 0xEA;  // no terminator in 512 bytes
  tier2_record(0x809200, 0x7E4000, 2, kTier2IndirectDispatch, 1);

  const JsonValue m = manifest();
  const JsonValue* ram = m.get("ram_routines");
  ASSERT_NE(ram, nullptr);
  ASSERT_EQ(ram->array.size(), 3u);
  const JsonValue& a = ram->array[0];
  EXPECT_EQ(text(a, "entry_pc24"), "0x7E2000");
  EXPECT_EQ(number(a, "likely_len"), 3);
  EXPECT_TRUE(a.get("terminated")->boolean);
  EXPECT_TRUE(a.get("nondeterministic")->boolean);
  EXPECT_EQ(text(a, "bytes"), "A90160");  // the first snapshot stays
  EXPECT_EQ(number(a, "hits"), 5);
  EXPECT_EQ(text(a, "first_caller"), "0x809000");
  EXPECT_FALSE(ram->array[1].get("nondeterministic")->boolean);
  const JsonValue& c = ram->array[2];
  EXPECT_EQ(number(c, "likely_len"), 512);
  EXPECT_FALSE(c.get("terminated")->boolean);
  EXPECT_EQ(text(c, "bytes").size(), 1024u);
  EXPECT_EQ(text(c, "entry_mx"), "M1X0");
}

TEST_F(Tier2Test, UnwritableJournalCountsFailuresAndTriesAgain) {
  const std::string path = tmp.file("missing/journal.jsonl");
  setenv("VEXARECOMP_TIER2_JOURNAL", path.c_str(), 1);
  testing::internal::CaptureStderr();
  tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);
  tier2_discover(0x809000, 0x80A001, 0, kTier2CallGap, kTier2Clean);
  // Once the folder is there, the next discovery opens the journal.
  ASSERT_TRUE(std::filesystem::create_directory(tmp.file("missing")));
  tier2_discover(0x809000, 0x80A002, 0, kTier2CallGap, kTier2Clean);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[tier2] cannot append dispatch-miss journal: " + path + " (No such file or directory)\n");
  const JsonValue m = manifest();
  EXPECT_EQ(number(m, "journal_write_failures"), 2);
  EXPECT_EQ(number(m, "distinct_sites"), 3);
  std::string error;
  JsonValue line;
  ASSERT_TRUE(qel_test::parse_json(qel_test::read_text(path), &line, &error)) << error;
  EXPECT_EQ(text(line, "target_pc24"), "0x00A002");
}

// The journal is appended to under the writer's rules: a pipe that no
// program reads is refused at once (the game is not held in the open) and a
// folder is refused, each with its reason; the next discovery tries again.
// A refused open is told once, however many discoveries try it again.
TEST_F(Tier2Test, AJournalThatCannotBeAppendedToIsToldAtOnceWithItsReason) {
  const std::string fifo = tmp.file("journal.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = tmp.file("journal.folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {fifo, "[tier2] cannot append dispatch-miss journal: " + fifo + " (no program is reading from the pipe)\n"},
      {folder, "[tier2] cannot append dispatch-miss journal: " + folder + " (Is a directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // In a child process: an open that waits on the pipe ends there (at the
    // alarm) instead of holding the test.
    const qel_test::ChildRun run = qel_test::run_in_child([&c] {
      setenv("VEXARECOMP_TIER2_JOURNAL", c.path.c_str(), 1);
      tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);
      tier2_discover(0x809000, 0x80A001, 0, kTier2CallGap, kTier2Clean);
    });
    ASSERT_TRUE(run.finished) << "the journal's open waited";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.line);
  }
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A journal that stops taking lines (a full disk, a pipe whose reader has
// gone) is told once, with the system's reason, and is off for the rest of
// the run: later discoveries add no line even once there would be room (or a
// reader) again, and the manifest counts each of them as a failure.
TEST_F(Tier2Test, AJournalThatStopsTakingLinesIsToldOnceAndThenOff) {
  const std::string fifo = tmp.file("journal.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool pipe;
    std::string reason;
  };
  const Case cases[] = {{journal_path(), false, "File too large"}, {fifo, true, "Broken pipe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(manifest_path());
    const std::string manifest = manifest_path();
    // In a child process, where the file size limit and the signal settings stay.
    const qel_test::ChildRun run = qel_test::run_in_child([&c, &manifest] {
      setenv("VEXARECOMP_TIER2_JOURNAL", c.path.c_str(), 1);
      int reader = c.pipe ? open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);  // goes in
      {
        std::unique_ptr<qel_test::FileSizeLimit> full;
        if (c.pipe) {
          close(reader);  // the reader goes away
        } else {
          full = std::make_unique<qel_test::FileSizeLimit>(std::filesystem::file_size(c.path));
        }
        tier2_discover(0x809000, 0x80A001, 0, kTier2CallGap, kTier2Clean);
        tier2_discover(0x809000, 0x80A002, 0, kTier2CallGap, kTier2Clean);
      }
      // Room again, or a reader again.
      if (c.pipe) reader = open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
      tier2_discover(0x809000, 0x80A003, 0, kTier2CallGap, kTier2Clean);
      Tier2CoverageWriteManifest(manifest.c_str(), "qel1");
      tier2_capture_close();  // as at exit: nothing more to close, and nothing more to say
      if (reader >= 0) close(reader);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "[tier2] failed appending dispatch-miss journal: " + c.path + " (" + c.reason +
                           "); this output is off\n");
    JsonValue m;
    ASSERT_TRUE(qel_test::parse_json(qel_test::read_text(manifest), &m));
    EXPECT_EQ(number(m, "distinct_sites"), 4);
    EXPECT_EQ(number(m, "journal_write_failures"), 3);
    if (!c.pipe) {
      const std::vector<std::string> lines = qel_test::lines_of(qel_test::read_text(c.path));
      ASSERT_EQ(lines.size(), 1u);
      JsonValue first;
      ASSERT_TRUE(qel_test::parse_json(lines[0], &first));
      EXPECT_EQ(text(first, "target_pc24"), "0x00A000");
    }
  }
}

// The verbose lines are on when the switch is set and does not begin with
// "0"; set but empty is the default, off.
TEST_F(Tier2Test, TheVerboseSwitchIsReadAsEveryOtherSwitch) {
  const struct {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : std::string("unset"));
    tier2_reset_process_state_for_tests();
    if (c.value != nullptr) {
      setenv("VEXARECOMP_TIER2_VERBOSE", c.value, 1);
    } else {
      unsetenv("VEXARECOMP_TIER2_VERBOSE");
    }
    testing::internal::CaptureStderr();
    Tier2CoverageWriteDefaultManifest("qel1");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, c.on ? "[tier2] per-run coverage manifest: " + manifest_path() + "\n" : "");
  }
  unsetenv("VEXARECOMP_TIER2_VERBOSE");
}

// On a full disk the manifest is not left cut or empty: it is written to a
// temporary file and renamed only when complete. The disk is full for a child
// process whose file size limit is 0 (every write to a file fails).
TEST_F(Tier2Test, AManifestThatCannotBeWrittenLeavesNoFile) {
  tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);
  const std::string path = manifest_path();
  const qel_test::ChildRun run = qel_test::run_in_child([&path] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    Tier2CoverageWriteManifest(path.c_str(), "qel1");
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.err, "[tier2] failed closing coverage manifest: " + path + " (File too large)\n");
  // Neither the manifest nor a temporary file of it.
  const auto files_of_manifest = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      n += entry.path().filename().string().rfind("coverage.json", 0) == 0;
    }
    return n;
  };
  EXPECT_EQ(files_of_manifest(), 0);
  // With room the same call writes the whole manifest, and no temporary.
  EXPECT_EQ(number(manifest(), "distinct_sites"), 1);
  EXPECT_EQ(files_of_manifest(), 1);
}

// A manifest named at a pipe or a device goes into it as a stream, and the
// pipe or device stays what it was (as the terminal below does, where the
// end-of-run manifest once became a regular file); a folder, or a link to
// one, is refused with one line that names it.
TEST_F(Tier2Test, AManifestGoesIntoAPipeOrADeviceInPlaceAndAFolderIsRefused) {
  tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);
  const auto kind = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & S_IFMT;
  };
  qel_test::PipeReader reader(tmp.file("manifest.pipe"));
  Tier2CoverageWriteManifest(reader.path().c_str(), "qel1");
  JsonValue v;
  std::string error;
  ASSERT_TRUE(qel_test::parse_json(reader.text(), &v, &error)) << error;
  EXPECT_EQ(number(v, "distinct_sites"), 1);
  EXPECT_EQ(kind(reader.path()), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(qel_test::temporaries_beside(reader.path()), std::vector<std::string>{});

  // The end-of-run manifest at a terminal of this test's own.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr) {
    const std::string terminal = ptsname(master);
    const int keep = open(terminal.c_str(), O_RDWR | O_NOCTTY);  // the writer's close is not the last
    ASSERT_GE(keep, 0);
    setenv("VEXARECOMP_TIER2_MANIFEST", terminal.c_str(), 1);
    tier2_reset_process_state_for_tests();
    Tier2SetDefaultOutputEnabled(false);
    tier2_discover(0x809000, 0x80A000, 0, kTier2CallGap, kTier2Clean);
    Tier2CoverageWriteDefaultManifest("qel1");
    std::string shown;
    char buffer[4096];
    pollfd p = {master, POLLIN, 0};
    while (shown.find("ram_routines") == std::string::npos && poll(&p, 1, 2000) > 0) {
      const ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find("\"schema\": \"vexarecomp tier2 coverage v1\""), std::string::npos) << shown;
    EXPECT_EQ(kind(terminal), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(qel_test::temporaries_beside(terminal), std::vector<std::string>{});
    unsetenv("VEXARECOMP_TIER2_MANIFEST");  // nothing goes there at exit
    tier2_reset_process_state_for_tests();
    Tier2SetDefaultOutputEnabled(false);
    close(keep);
  } else {
    ADD_FAILURE() << "no terminal could be made for the test";
  }
  if (master >= 0) close(master);

  const std::string folder = tmp.file("folder");
  const std::string link = tmp.file("folder-link");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::filesystem::create_directory_symlink(folder, link);
  for (const std::string& path : {folder, link}) {
    testing::internal::CaptureStderr();
    Tier2CoverageWriteManifest(path.c_str(), "qel1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tier2] cannot write coverage manifest: " + path + " (Is a directory)\n");
    EXPECT_EQ(qel_test::temporaries_beside(path), std::vector<std::string>{});
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
