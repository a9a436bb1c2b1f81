// The MSU-1 pack chooser: unpacking zipped packs safely, the folder checks,
// the stored choice, and the panel through a chooser tool.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/msu1_chooser.h"
#include "macos/preferences.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/named_pipe.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

// A static object, so the hook is handed over during static initialisation, before the first test
// body runs.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// Tests fill this by position, so the field order matters: {"link", "", AE_IFLNK, "/etc"} is a
// symlink with no data, while {"track-1.pcm", kTrack} falls back to a regular file with no link
// target.
struct Entry {
  std::string name;
  std::string data;
  mode_t type = AE_IFREG;
  std::string link;  // symlink target
};

// Writes a zip archive with libarchive's writer.
void write_zip(const std::string& path, const std::vector<Entry>& entries) {
  // The ASSERT macros below return from the enclosing function on failure, which is why this
  // helper returns void and reports nothing to its caller.
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // The size goes into the header before the data follows. Folders and links carry no data here,
    // so theirs is 0 whatever the entry's data field holds.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    if (e.type == AE_IFREG && !e.data.empty()) {
      ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory at the end of the file, so it has to happen before
  // a test hands the path to the unpacker.
  archive_write_close(a);
  archive_write_free(a);
}

// The smallest useful track, 12 bytes: the "MSU1" mark, a four-byte loop point of 0 and one stereo
// frame of two 16-bit samples. The zero bytes come from a counted string because a literal holding
// them would be cut at the first one when converted.
const std::string kTrack = std::string("MSU1") + std::string(4, '\0') + "abcd";

// Gives each test its own work folder, data folder and preferences folder, so unpacked packs and
// stored choices do not carry over from one test to the next. The environment variables the tests
// change are put back or removed afterwards.
class Msu1Chooser : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // With the boxes off, an alert's text can be read from stderr, which is how the failure tests
    // below check it.
    platform_set_message_boxes_enabled(false);
    platform_set_user_data_dir_override(prefs_.path().c_str());
    // Copied into a string, since a later setenv may invalidate the pointer getenv returned.
    saved_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("XDG_DATA_HOME", support_.path().c_str(), 1);
    // The constructor only forms the name dest_. The folder has to exist before dest_listing walks
    // it, because the directory iterator throws on a missing path.
    ASSERT_EQ(mkdir(dest_.c_str(), 0755), 0);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("QEL1_PROBE_OUT");
    unsetenv("QEL1_PROBE_STDOUT");
  }

  // Unpacks the archive into dest_ with the limit; returns the reason ("" on success).
  std::string extract(const std::vector<Entry>& entries, uint64_t limit = kQel1Msu1MaxArchiveBytes) {
    // Each call overwrites the same pack.msu1 but leaves dest_ as it is, so a second call in one
    // test unpacks on top of the first one's files.
    const std::string zip = work_.file("pack.msu1");
    write_zip(zip, entries);
    std::string error;
    const bool ok = Qel1Msu1ExtractArchive(zip.c_str(), dest_.c_str(), limit, &error);
    // Checked on every call: success and an empty reason must go together, so callers can compare
    // the returned reason alone.
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
  }
  bool in_dest(const std::string& name) const { return access((dest_ + "/" + name).c_str(), F_OK) == 0; }
  std::vector<std::string> dest_listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest_)) names.push_back(e.path().string());
    return names;
  }

  // Members are initialised in declaration order, so work_ must stay above dest_, whose path is
  // taken from it.
  qel_test::TempDir work_, support_, prefs_;
  const std::string dest_ = work_.file("dest");
  std::string saved_path_;
};

TEST_F(Msu1Chooser, GoodArchiveUnpacks) {
  EXPECT_EQ(extract({{"track-1.pcm", kTrack}, {"extra/", "", AE_IFDIR}, {"extra/track-2.pcm", kTrack},
                     {"./notes.txt", "hello"}}),
            "");
  EXPECT_EQ(qel_test::read_text(dest_ + "/track-1.pcm"), kTrack);
  EXPECT_EQ(qel_test::read_text(dest_ + "/extra/track-2.pcm"), kTrack);
  EXPECT_EQ(qel_test::read_text(dest_ + "/notes.txt"), "hello");
  // Unpacking adds to what is there and replaces files of the same name.
  qel_test::write_text(dest_ + "/old.txt", "kept");
  EXPECT_EQ(extract({{"notes.txt", "new"}}), "");
  EXPECT_EQ(qel_test::read_text(dest_ + "/notes.txt"), "new");
  EXPECT_EQ(qel_test::read_text(dest_ + "/old.txt"), "kept");
}

// A refused archive writes nothing at all, not even its harmless entries.
TEST_F(Msu1Chooser, HostileArchivesAreRefusedWhole) {
  // In each case the harmless track comes first. An unpacker that checked entries only as it wrote
  // them would already have left track-1.pcm behind when it met the bad one.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    const char* reason;
  } cases[] = {
      {"zip slip", {{"track-1.pcm", kTrack}, {"../escaped.pcm", kTrack}}, "outside the pack folder"},
      {"deep slip", {{"track-1.pcm", kTrack}, {"a/b/../../../escaped.pcm", kTrack}}, "outside the pack folder"},
      {"absolute", {{"track-1.pcm", kTrack}, {"/tmp/qel1-absolute-entry.pcm", kTrack}}, "outside the pack folder"},
      {"symlink", {{"track-1.pcm", kTrack}, {"link", "", AE_IFLNK, "/etc"}}, "link or a special file"},
  };
  for (const auto& c : cases) {
    const std::string reason = extract(c.entries);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    EXPECT_TRUE(dest_listing().empty()) << c.what;
  }
  // Both slip entries would land here: "../escaped.pcm" climbs one level out of dest_, and
  // "a/b/../../../escaped.pcm" goes down two and up three, which is again one level out.
  EXPECT_FALSE(std::filesystem::exists(work_.file("escaped.pcm")));
  EXPECT_FALSE(std::filesystem::exists("/tmp/qel1-absolute-entry.pcm"));
}

TEST_F(Msu1Chooser, TotalSizeIsBounded) {
  const std::string hundred(100, 'z');
  // The limit is inclusive: two entries of 100 bytes exactly fill 200. In the next call c.pcm
  // alone would fit into 150, but the pair comes to 200, so neither may appear.
  EXPECT_EQ(extract({{"a.pcm", hundred}, {"b.pcm", hundred}}, 200), "");
  const std::string reason = extract({{"c.pcm", hundred}, {"d.pcm", hundred}}, 150);
  EXPECT_NE(reason.find("more than 150 bytes"), std::string::npos) << reason;
  EXPECT_FALSE(in_dest("c.pcm"));
  EXPECT_FALSE(in_dest("d.pcm"));
}

TEST_F(Msu1Chooser, EntryNames) {
  // Two dots are refused only as a whole path component; inside a longer name such as "a..b" or
  // "..a" they are ordinary characters.
  for (const char* good : {"track-1.pcm", "a/b.pcm", "./a", "a..b", "..a/b", "a/..b"}) {
    EXPECT_TRUE(Qel1Msu1ArchiveEntryNameSafe(good)) << good;
  }
  // A ".." component is refused even where the path would stay inside the folder: "a/../b" amounts
  // to "b" and still fails.
  for (const char* bad : {"", "/a", "..", "../a", "a/../b", "a/..", "a//../b"}) {
    EXPECT_FALSE(Qel1Msu1ArchiveEntryNameSafe(bad)) << bad;
  }
  EXPECT_FALSE(Qel1Msu1ArchiveEntryNameSafe(nullptr));
}

TEST_F(Msu1Chooser, NotAnArchive) {
  qel_test::write_text(work_.file("junk.msu1"), "this is not a zip");
  std::string error;
  EXPECT_FALSE(Qel1Msu1ExtractArchive(work_.file("junk.msu1").c_str(), dest_.c_str(), 1000, &error));
  EXPECT_NE(error.find("could not be read"), std::string::npos) << error;
}

// A named pipe chosen as the archive is refused at once (nobody writes to
// it), and so is a folder or a path that names nothing, each with its reason.
TEST_F(Msu1Chooser, AnArchiveThatIsNoRegularFileIsRefusedAtOnce) {
  // Opening a pipe for reading normally waits for a writer, so without an early check of the file
  // type this test would hang instead of failing.
  const qel_test::NamedPipe pipe(work_.file("pipe.msu1"));
  std::string error;
  EXPECT_FALSE(Qel1Msu1ExtractArchive(pipe.path().c_str(), dest_.c_str(), 1000, &error));
  EXPECT_EQ(error, "the archive could not be read: it is not a regular file");
  EXPECT_FALSE(Qel1Msu1ExtractArchive(work_.path().c_str(), dest_.c_str(), 1000, &error));
  EXPECT_EQ(error, "the archive could not be read: it is not a regular file");
  EXPECT_FALSE(Qel1Msu1ExtractArchive(work_.file("absent.msu1").c_str(), dest_.c_str(), 1000, &error));
  EXPECT_EQ(error, "the archive could not be read: No such file or directory");
}

TEST_F(Msu1Chooser, DestinationFolder) {
  const std::string base = support_.path() + "/Halvex/QEL1Recomp/MSU1/";
  // The folder is named after the archive with only its last extension removed, so "pack.v2.zip"
  // keeps ".v2". ".msu1" leaves an empty name and "...msu1" leaves "..", which would point at the
  // parent folder; both fall back to MusicPack.
  EXPECT_EQ(Qel1Msu1ArchiveDestination("/x/Great Pack.msu1"), base + "Great Pack");
  EXPECT_EQ(Qel1Msu1ArchiveDestination("/x/pack.v2.zip"), base + "pack.v2");
  EXPECT_EQ(Qel1Msu1ArchiveDestination("/x/noext"), base + "noext");
  EXPECT_EQ(Qel1Msu1ArchiveDestination("/x/.msu1"), base + "MusicPack");
  EXPECT_EQ(Qel1Msu1ArchiveDestination("/x/...msu1"), base + "MusicPack");
}

TEST_F(Msu1Chooser, ChosenArchiveIsUnpackedAndStored) {
  const std::string zip = work_.file("Night Music.msu1");
  write_zip(zip, {{"track-1.pcm", kTrack}});
  char* chosen = Qel1MacUseMsu1Choice(zip.c_str());
  ASSERT_NE(chosen, nullptr);
  const std::string expected = support_.path() + "/Halvex/QEL1Recomp/MSU1/Night Music";
  EXPECT_EQ(std::string(chosen), expected);
  // The returned path belongs to the caller and is released with free, as is the one from
  // Qel1MacSavedMsu1.
  free(chosen);
  EXPECT_EQ(qel_test::read_text(expected + "/track-1.pcm"), kTrack);
  char* saved = Qel1MacSavedMsu1();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(std::string(saved), expected);
  free(saved);
}

// Choosing an archive of the same name again (a newer pack) while the older
// pack's files are open: they are never rewritten in place (a pack that plays
// from them would lose its bytes), the new files take their place, and a
// failed unpacking leaves the old folder whole.
TEST_F(Msu1Chooser, ChoosingAnArchiveAgainReplacesTheFolderWithoutRewritingItsFiles) {
  const std::string zip = work_.file("Night Music.msu1");
  // 4,008 bytes against the 12 of kTrack, so a rewrite in place would show in the open file as
  // changed or missing bytes.
  const std::string old_track = std::string("MSU1") + std::string(4, '\0') + std::string(4000, 'o');
  write_zip(zip, {{"track-1.pcm", old_track}, {"track-2.pcm", old_track}});
  char* chosen = Qel1MacUseMsu1Choice(zip.c_str());
  ASSERT_NE(chosen, nullptr);
  const std::string folder = chosen;
  free(chosen);
  // The running pack holds its track open.
  FILE* playing = fopen((folder + "/track-1.pcm").c_str(), "rb");
  ASSERT_NE(playing, nullptr);

  // The newer pack has no track-2.pcm. That file must vanish, which shows the folder is replaced
  // here and not merged, unlike a plain Qel1Msu1ExtractArchive into an existing folder.
  write_zip(zip, {{"track-1.pcm", kTrack}});
  chosen = Qel1MacUseMsu1Choice(zip.c_str());
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), folder);
  free(chosen);
  EXPECT_EQ(qel_test::read_text(folder + "/track-1.pcm"), kTrack);
  EXPECT_FALSE(std::filesystem::exists(folder + "/track-2.pcm"));
  // The open file still holds all of its old bytes.
  std::string still(old_track.size() + 10, '\0');
  // The buffer is ten bytes longer than the old track, so surplus bytes would be noticed too;
  // fread's count then cuts it to what was really read.
  still.resize(fread(still.data(), 1, still.size(), playing));
  fclose(playing);
  EXPECT_EQ(still, old_track);
  // Nothing of the switch is left beside the folder.
  int siblings = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path())) {
    (void)e;
    ++siblings;
  }
  // The one entry is the pack folder itself; a leftover temporary or set-aside copy would make it
  // two or more.
  EXPECT_EQ(siblings, 1);

  // An archive without a first track: refused, and the folder stays as it was.
  write_zip(zip, {{"readme.txt", "no tracks"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qel1MacUseMsu1Choice(zip.c_str()), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(qel_test::read_text(folder + "/track-1.pcm"), kTrack);
}

TEST_F(Msu1Chooser, FailuresAlertAndKeepTheStoredChoice) {
  // A known earlier value is stored first, so an untouched choice can be told from one that was
  // cleared or replaced.
  Qel1MacSetSavedMsu1("/earlier/choice");
  const std::string empty_folder = work_.file("empty");
  ASSERT_EQ(mkdir(empty_folder.c_str(), 0755), 0);
  const std::string zip = work_.file("silent.msu1");
  write_zip(zip, {{"readme.txt", "no tracks"}});
  const std::string slip = work_.file("slip.msu1");
  write_zip(slip, {{"../track-1.pcm", kTrack}});
  // Three different ways to fail: a folder without a first track, an archive that unpacks but
  // holds none, and an archive refused for its entry names.
  const struct {
    std::string chosen;
    const char* text;
  } cases[] = {
      {empty_folder, "The selected folder does not contain track-1.pcm."},
      {zip, "The archive does not contain track-1.pcm."},
      {slip, "outside the pack folder"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1MacUseMsu1Choice(c.chosen.c_str()), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to use MSU-1 music pack: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    const PlatformPrefValue* stored = platform_prefs_get(kQel1PrefMsu1Directory);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->text, "/earlier/choice");
  }
  testing::internal::CaptureStderr();
  ShowMsuError(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to use MSU-1 music pack: Unknown error\n");
}

TEST_F(Msu1Chooser, FolderOrItsFirstTrackIsAccepted) {
  const std::string folder = work_.file("pack");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  qel_test::write_text(folder + "/qel_msu-1.pcm", kTrack);
  // The track here uses the second accepted file name, and choosing the file itself must give the
  // folder that holds it.
  for (const std::string& chosen : {folder, folder + "/qel_msu-1.pcm"}) {
    char* result = Qel1MacUseMsu1Choice(chosen.c_str());
    ASSERT_NE(result, nullptr) << chosen;
    EXPECT_EQ(std::string(result), folder);
    free(result);
  }
}

TEST_F(Msu1Chooser, PanelThroughAChooserTool) {
  const std::string folder = work_.file("pack");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  qel_test::write_text(folder + "/track-1.pcm", kTrack);
  qel_test::TempDir tools;
  qel_test::install_spawn_probe(tools.file("zenity"));
  // PATH holds nothing but the probe's folder, so a real zenity on the machine cannot be started
  // by mistake.
  setenv("PATH", tools.path().c_str(), 1);
  setenv("QEL1_PROBE_OUT", work_.file("report").c_str(), 1);
  // The probe prints the path with a newline, as a command-line chooser does; the comparison below
  // holds only if that newline is stripped.
  setenv("QEL1_PROBE_STDOUT", (folder + "\n").c_str(), 1);
  char* chosen = Qel1MacChooseMsu1();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), folder);
  free(chosen);
  qel_test::SpawnProbeReport report;
  // The report comes from another process, so the test waits for it before looking at the
  // arguments.
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(work_.file("report"), &report));
  // Stops the test here if the list is short, since the lines below index up to args[2].
  ASSERT_GE(report.args.size(), 3u);
  EXPECT_EQ(report.args[1], "--file-selection");
  EXPECT_EQ(report.args[2], std::string("--title=") + kQel1Msu1ChooserTitle);

  // Without a tool: the alert explains, nothing is chosen.
  setenv("PATH", work_.path().c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qel1MacChooseMsu1(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No file chooser is installed"), std::string::npos);
}

}  // namespace
