// The whole-file writer: a regular file (or nothing) is replaced through a
// temporary of its own renamed over it once on the disk, so that a failed
// write keeps the old file; a link stays and the file it leads to is
// replaced; a named pipe or a device takes the bytes in place and stays what
// it is; a folder, a link to one and other kinds of file are refused
// unwritten. Streams are written at their path as they go.
#include "runtime/file_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t kind_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & S_IFMT;
}

TEST(FileOutput, ARegularFileIsReplacedOnlyWhenTheNewOneIsComplete) {
  qel_test::TempDir dir;
  const std::string path = dir.file("out.bin");
  qel_test::write_text(path, "old");
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  EXPECT_FALSE(out.in_place);
  fputs("new text", out.file);
  ASSERT_TRUE(FileOutputSync(&out, nullptr, 0));
  // Meanwhile the old file is whole and the new one grows beside it.
  EXPECT_EQ(qel_test::read_text(path), "old");
  const std::string temp = out.temp;
  EXPECT_EQ(temp.rfind(path + ".tmp.", 0), 0u) << temp;
  EXPECT_EQ(qel_test::read_text(temp), "new text");
  ASSERT_TRUE(FileOutputCommit(&out, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "new text");
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"out.bin"}));
  EXPECT_EQ(out.file, nullptr);
  EXPECT_TRUE(FileOutputCommit(&out, true, nullptr, nullptr, 0));  // nothing open: nothing to do

  // A write the caller reports as failed, and an abandoned one, keep the old file.
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  fputs("half", out.file);
  errno = ENOSPC;
  char why[64];
  EXPECT_FALSE(FileOutputCommit(&out, false, nullptr, why, sizeof(why)));
  EXPECT_STREQ(why, strerror(ENOSPC));
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  fputs("half", out.file);
  EXPECT_TRUE(FileOutputAbandon(&out));
  EXPECT_EQ(qel_test::read_text(path), "new text");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"out.bin"}));

  // Nothing at the path: the file is made.
  EXPECT_TRUE(FileOutputWriteWhole(dir.file("fresh").c_str(), "abc", 3, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(dir.file("fresh")), "abc");
}

// A disk that fills up: the commit fails with the system's reason, the
// temporary file goes and the old file stays whole (each test runs in its
// own process, so the file size limit ends with it).
TEST(FileOutput, AWriteThatDoesNotFitKeepsTheOldFile) {
  qel_test::TempDir dir;
  const std::string path = dir.file("out.bin");
  qel_test::write_text(path, "old contents");
  const qel_test::FileSizeLimit limit(4096);
  const std::string big(10000, 'x');
  char why[64] = "";
  EXPECT_FALSE(FileOutputWriteWhole(path.c_str(), big.data(), big.size(), why, sizeof(why)));
  EXPECT_STREQ(why, "File too large");
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(qel_test::read_text(path), "old contents");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"out.bin"}));

  // Bytes that fit the stream's buffer fail only when it is emptied at the
  // commit: the same reason.
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  const std::string buffered(3000, 'y');
  ASSERT_EQ(fwrite(buffered.data(), 1, buffered.size(), out.file), buffered.size());
  ASSERT_EQ(fwrite(buffered.data(), 1, buffered.size(), out.file), buffered.size());
  EXPECT_FALSE(FileOutputCommit(&out, true, nullptr, why, sizeof(why)));
  EXPECT_STREQ(why, "File too large");
  EXPECT_EQ(qel_test::read_text(path), "old contents");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"out.bin"}));

  // A write that failed on its way past the buffer leaves nothing for the
  // commit's flush: the stream's error still makes the file incomplete, even
  // from a caller that did not look at what fwrite returned.
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  EXPECT_LT(fwrite(big.data(), 1, big.size(), out.file), big.size());
  EXPECT_FALSE(FileOutputCommit(&out, true, nullptr, why, sizeof(why)));
  EXPECT_EQ(qel_test::read_text(path), "old contents");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"out.bin"}));
}

// With a backup name the file replaced is kept under it; when the rename
// fails the file goes back to its name.
TEST(FileOutput, TheReplacedFileCanBeKeptAsABackup) {
  qel_test::TempDir dir;
  const std::string path = dir.file("save.srm");
  const std::string bak = path + ".bak";
  qel_test::write_text(path, "first");
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  fputs("second", out.file);
  ASSERT_TRUE(FileOutputCommit(&out, true, bak.c_str(), nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "second");
  EXPECT_EQ(qel_test::read_text(bak), "first");

  // The temporary disappears before the commit: the rename fails and the
  // backup is put back in place.
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  fputs("third", out.file);
  ASSERT_EQ(unlink(out.temp), 0);
  char why[64] = "";
  EXPECT_FALSE(FileOutputCommit(&out, true, bak.c_str(), why, sizeof(why)));
  EXPECT_STREQ(why, strerror(ENOENT));
  EXPECT_EQ(qel_test::read_text(path), "second");
}

// A named pipe (directly or through a link) takes the bytes as a stream: the
// reader gets them all, the pipe is still a pipe, and no temporary or backup
// appears beside it.
TEST(FileOutput, ANamedPipeIsWrittenInPlaceAndStaysAPipe) {
  qel_test::TempDir dir;
  struct Case {
    const char* name;
    bool through_link;
  };
  for (const Case& c : {Case{"pipe", false}, Case{"link to a pipe", true}}) {
    SCOPED_TRACE(c.name);
    qel_test::PipeReader reader(dir.file("pipe"));
    const std::string path = c.through_link ? dir.file("pipe-link") : reader.path();
    if (c.through_link) {
      ASSERT_EQ(symlink(reader.path().c_str(), path.c_str()), 0);
    }
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    EXPECT_TRUE(out.in_place);
    // More than a pipe holds at once: the writer waits for the reader.
    const std::string text = std::string(300000, 'p') + "end\n";
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), out.file), text.size());
    EXPECT_TRUE(FileOutputSync(&out, nullptr, 0));  // no fsync on a pipe
    ASSERT_TRUE(FileOutputCommit(&out, true, dir.file("pipe.bak").c_str(), nullptr, 0));
    bool closed = false;
    EXPECT_EQ(reader.text(10.0, &closed), text);
    EXPECT_TRUE(closed);
    EXPECT_EQ(kind_of(reader.path()), S_IFIFO);
    if (c.through_link) {
      EXPECT_EQ(kind_of(path), S_IFLNK);
    }
    EXPECT_EQ(qel_test::names_in(dir.path()), c.through_link ? (std::vector<std::string>{"pipe", "pipe-link"})
                                                   : (std::vector<std::string>{"pipe"}));
    unlink(dir.file("pipe-link").c_str());
  }
}

// A pipe that no program reads is refused at once rather than waited on.
TEST(FileOutput, APipeWithoutAReaderIsRefusedAtOnce) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  char why[64] = "";
  EXPECT_FALSE(FileOutputWriteWhole(path.c_str(), "x", 1, why, sizeof(why)));
  EXPECT_STREQ(why, "no program is reading from the pipe");
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(kind_of(path), S_IFIFO);
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"pipe"}));
}

// A reader that goes away fails the next write; the program goes on.
TEST(FileOutput, AReaderThatGoesAwayFailsTheWriteInsteadOfEndingTheProgram) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  close(reader);
  errno = 0;
  const bool written = fwrite("lost", 1, 4, out.file) == 4 && fflush(out.file) == 0;
  EXPECT_FALSE(written);
  EXPECT_EQ(errno, EPIPE);
  char why[64] = "";
  EXPECT_FALSE(FileOutputCommit(&out, written, nullptr, why, sizeof(why)));
  EXPECT_EQ(kind_of(path), S_IFIFO);

  // A handler of the program's own stays.
  struct sigaction own = {};
  own.sa_handler = [](int) {};
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &own, nullptr), 0);
  const int again = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, own.sa_handler);
  FileOutputAbandon(&out);
  close(again);
}

// What is not a file, a pipe or a device is refused with why, and left as it
// was: a folder (also through a link), a socket.
TEST(FileOutput, AFolderALinkToOneAndASocketAreRefused) {
  qel_test::TempDir dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  qel_test::write_text(folder + "/inside", "kept");
  const std::string link = dir.file("folder-link");
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  const std::string socket_path = dir.file("socket");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  struct Case {
    std::string path;
    const char* why;
    int error;
    mode_t kind;
  };
  const Case cases[] = {{folder, "Is a directory", EISDIR, S_IFDIR},
                        {link, "Is a directory", EISDIR, S_IFLNK},
                        {socket_path, "it is a socket", EINVAL, S_IFSOCK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileOutput out;
    char why[64] = "";
    EXPECT_FALSE(FileOutputOpen(&out, c.path.c_str(), why, sizeof(why)));
    EXPECT_EQ(errno, c.error);
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(out.file, nullptr);
    EXPECT_EQ(kind_of(c.path), c.kind);
    EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"folder", "folder-link", "socket"}));
  }
  EXPECT_EQ(qel_test::read_text(folder + "/inside"), "kept");
  close(sock);

  // No name, and a name too long.
  char why[64] = "";
  EXPECT_FALSE(FileOutputWriteWhole("", "x", 1, why, sizeof(why)));
  EXPECT_STREQ(why, "no file name");
  EXPECT_FALSE(FileOutputWriteWhole(nullptr, "x", 1, nullptr, 0));
  const std::string long_name = dir.path() + "/" + std::string(kFileOutputPathMax, 'n');
  EXPECT_FALSE(FileOutputWriteWhole(long_name.c_str(), "x", 1, why, sizeof(why)));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// What a crash or another program left at "<path>.tmp" (or at the name the
// writer would take next) is neither written through nor in the way: the
// new file reaches its name, and what stood there stays as it was.
TEST(FileOutput, ALeftoverTemporaryIsNeitherUsedNorInTheWay) {
  qel_test::TempDir dir;
  const std::string path = dir.file("save.srm");
  const std::string other = dir.file("other");
  const std::string stale = path + ".tmp";
  struct Case {
    const char* name;
    mode_t kind;  // of what stands at "<path>.tmp"
  };
  const Case cases[] = {{"a link to another file", S_IFLNK},
                        {"a link to a device that swallows bytes", S_IFLNK},
                        {"a named pipe with a reader", S_IFIFO},
                        {"a folder", S_IFDIR},
                        {"an unfinished file", S_IFREG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::write_text(path, "old save");
    qel_test::write_text(other, "another file");
    std::unique_ptr<qel_test::PipeReader> reader;
    const std::string sink = dir.file("sink");
    if (strcmp(c.name, "a link to another file") == 0) {
      ASSERT_EQ(symlink(other.c_str(), stale.c_str()), 0);
    } else if (strcmp(c.name, "a link to a device that swallows bytes") == 0) {
      // A device of this test's own with the null device's numbers, never
      // the system's: bytes written to it are lost.
      if (mknod(sink.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) continue;
      ASSERT_EQ(symlink(sink.c_str(), stale.c_str()), 0);
    } else if (c.kind == S_IFIFO) {
      reader = std::make_unique<qel_test::PipeReader>(stale);
    } else if (c.kind == S_IFDIR) {
      ASSERT_EQ(mkdir(stale.c_str(), 0755), 0);
    } else {
      qel_test::write_text(stale, "half of a save");
    }
    char why[256] = "";
    EXPECT_TRUE(FileOutputWriteWhole(path.c_str(), "new save", 8, why, sizeof(why))) << why;
    ASSERT_EQ(kind_of(path), S_IFREG);
    EXPECT_EQ(qel_test::read_text(path), "new save");
    EXPECT_EQ(qel_test::read_text(other), "another file");
    EXPECT_EQ(kind_of(stale), c.kind);
    if (c.kind == S_IFREG) {
      EXPECT_EQ(qel_test::read_text(stale), "half of a save");
    }
    if (reader) {
      EXPECT_EQ(reader->text(0.0), "");
    }
    std::filesystem::remove_all(stale);
    unlink(sink.c_str());
    EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"other", "save.srm"}));
  }

  // The name the writer would take next, taken by a link: passed over.
  FileOutput first;
  ASSERT_TRUE(FileOutputOpen(&first, path.c_str(), nullptr, 0));
  const std::string taken = first.temp;
  const size_t dot = taken.rfind('.');
  const std::string next = taken.substr(0, dot + 1) + std::to_string(std::stoul(taken.substr(dot + 1)) + 1);
  EXPECT_TRUE(FileOutputAbandon(&first));
  ASSERT_EQ(symlink(other.c_str(), next.c_str()), 0);
  FileOutput second;
  ASSERT_TRUE(FileOutputOpen(&second, path.c_str(), nullptr, 0));
  EXPECT_NE(std::string(second.temp), next);
  fputs("newer save", second.file);
  ASSERT_TRUE(FileOutputCommit(&second, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "newer save");
  EXPECT_EQ(qel_test::read_text(other), "another file");
  EXPECT_EQ(kind_of(next), S_IFLNK);
}

// Two writers of one path each write a temporary of their own: each commit
// puts one whole file in place, and the last one wins.
TEST(FileOutput, TwoWritersOfOnePathNeverTearTheFile) {
  qel_test::TempDir dir;
  const std::string path = dir.file("state");
  FileOutput a;
  FileOutput b;
  ASSERT_TRUE(FileOutputOpen(&a, path.c_str(), nullptr, 0));
  ASSERT_TRUE(FileOutputOpen(&b, path.c_str(), nullptr, 0));
  EXPECT_STRNE(a.temp, b.temp);
  fputs("AAAAAAAAAA", a.file);
  fputs("BBBBB", b.file);
  ASSERT_TRUE(FileOutputCommit(&b, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "BBBBB");
  ASSERT_TRUE(FileOutputCommit(&a, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "AAAAAAAAAA");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"state"}));
}

// A stand-in for the system that records each call of the writer, with what
// it sees at that moment, and can make one kind of call fail.
struct Recorder {
  std::vector<std::string> calls;
  std::string fail;  // the call that fails ("sync", "rename", "remove", "folder", "link", "rename_noreplace")
  int error = EIO;
  std::string fail_too;  // a second call that fails, with its own error
  int error_too = EIO;
};
Recorder* s_recorder = nullptr;

bool failing(const char* call) {
  if (s_recorder->fail == call) {
    errno = s_recorder->error;
    return true;
  }
  if (s_recorder->fail_too == call) {
    errno = s_recorder->error_too;
    return true;
  }
  return false;
}

std::string size_of(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 ? std::to_string(st.st_size) : "none";
}

int record_create(const char* path, int flags, mode_t mode) {
  s_recorder->calls.push_back(std::string("create ") + std::filesystem::path(path).filename().string());
  return FileOutputDefaultSystem()->create(path, flags, mode);
}
int record_sync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  s_recorder->calls.push_back("sync " + std::to_string(st.st_size) + " bytes");
  return failing("sync") ? -1 : FileOutputDefaultSystem()->sync(fd);
}
int record_rename(const char* from, const char* to) {
  s_recorder->calls.push_back("rename " + std::filesystem::path(from).filename().string() + " (" + size_of(from) +
                              ") to " + std::filesystem::path(to).filename().string());
  return failing("rename") ? -1 : FileOutputDefaultSystem()->rename(from, to);
}
int record_remove(const char* path) {
  s_recorder->calls.push_back("remove " + std::filesystem::path(path).filename().string());
  return failing("remove") ? -1 : FileOutputDefaultSystem()->remove(path);
}
int record_link(const char* from, const char* to) {
  s_recorder->calls.push_back("link " + std::filesystem::path(from).filename().string() + " to " +
                              std::filesystem::path(to).filename().string());
  return failing("link") ? -1 : FileOutputDefaultSystem()->link(from, to);
}
int record_rename_noreplace(const char* from, const char* to) {
  s_recorder->calls.push_back("rename " + std::filesystem::path(from).filename().string() + " to " +
                              std::filesystem::path(to).filename().string() + " replacing nothing");
  return failing("rename_noreplace") ? -1 : FileOutputDefaultSystem()->rename_noreplace(from, to);
}
int record_sync_folder(const char* folder) {
  s_recorder->calls.push_back(std::string("sync folder ") + std::filesystem::path(folder).filename().string());
  return failing("folder") ? -1 : FileOutputDefaultSystem()->sync_folder(folder);
}

class RecordedWriter {
 public:
  explicit RecordedWriter(Recorder* recorder) {
    s_recorder = recorder;
    FileOutputUseSystem(&kRecording);
  }
  ~RecordedWriter() {
    FileOutputUseSystem(nullptr);
    s_recorder = nullptr;
  }

 private:
  static constexpr FileOutputSystem kRecording = {record_create,      record_sync, record_rename,
                                                  record_remove,      record_sync_folder,
                                                  record_link,        record_rename_noreplace};
};

// The temporary's name without the process and count that make it unique.
std::string without_count(std::string call) {
  const size_t at = call.find(".tmp.");
  if (at == std::string::npos) return call;
  const size_t end = call.find_first_of(" )", at);
  return call.replace(at, end == std::string::npos ? std::string::npos : end - at, ".tmp");
}

std::vector<std::string> calls_of(const Recorder& r) {
  std::vector<std::string> calls;
  for (const std::string& c : r.calls) calls.push_back(without_count(c));
  return calls;
}

// A replaced file is on the disk before it takes the name, and the name is
// on the disk after it: write, sync, (backup), rename, sync of the folder.
TEST(FileOutput, TheNewFileReachesTheDiskBeforeItsNameAndTheFolderAfter) {
  qel_test::TempDir dir;
  const std::string path = dir.file("save.srm");
  const std::string folder = std::filesystem::path(dir.path()).filename();
  qel_test::write_text(path, "old");
  {
    Recorder r;
    RecordedWriter writer(&r);
    ASSERT_TRUE(FileOutputWriteWhole(path.c_str(), "twelve bytes", 12, nullptr, 0));
    EXPECT_EQ(calls_of(r), (std::vector<std::string>{"create save.srm.tmp", "sync 12 bytes",
                                                     "rename save.srm.tmp (12) to save.srm",
                                                     "sync folder " + folder}));
  }
  // A sync on request puts the bytes so far on the disk and gives no name;
  // an abandoned file takes its temporary away.
  {
    Recorder r;
    RecordedWriter writer(&r);
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("abc", out.file);
    ASSERT_TRUE(FileOutputSync(&out, nullptr, 0));
    EXPECT_TRUE(FileOutputAbandon(&out));
    EXPECT_EQ(out.file, nullptr);
    EXPECT_TRUE(FileOutputAbandon(&out));  // nothing open: nothing to do
    EXPECT_EQ(calls_of(r), (std::vector<std::string>{"create save.srm.tmp", "sync 3 bytes", "remove save.srm.tmp"}));
  }
  // With a backup: the old file takes the backup's name between the sync and
  // the rename; a backup in another folder has that folder synced too.
  std::filesystem::create_directory(dir.file("kept"));
  const struct {
    std::string backup;
    std::vector<std::string> calls;
  } cases[] = {
      {path + ".bak",
       {"create save.srm.tmp", "sync 3 bytes", "rename save.srm (12) to save.srm.bak",
        "rename save.srm.tmp (3) to save.srm", "sync folder " + folder}},
      {dir.file("kept/save.srm.bak"),
       {"create save.srm.tmp", "sync 3 bytes", "rename save.srm (3) to save.srm.bak",
        "rename save.srm.tmp (3) to save.srm", "sync folder " + folder, "sync folder kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backup);
    Recorder r;
    RecordedWriter writer(&r);
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("new", out.file);
    ASSERT_TRUE(FileOutputCommit(&out, true, c.backup.c_str(), nullptr, 0));
    EXPECT_EQ(calls_of(r), c.calls);
  }
  EXPECT_EQ(qel_test::read_text(path), "new");
  EXPECT_EQ(qel_test::read_text(dir.file("kept/save.srm.bak")), "new");
  EXPECT_EQ(qel_test::read_text(path + ".bak"), "twelve bytes");
}

// A sync, a rename or a folder sync that fails is told with the system's
// reason; before the rename the old file stays and the temporary goes, and
// a temporary that cannot be removed is told too. A file system that cannot
// sync a folder has nothing to do there.
TEST(FileOutput, EveryFailingStepIsToldWithItsReason) {
  qel_test::TempDir dir;
  const std::string path = dir.file("prefs");
  struct Case {
    const char* fail;
    int error;
    bool done;            // the commit's result
    const char* why;
    const char* content;  // of the file afterwards
  };
  const Case cases[] = {
      {"sync", EIO, false, "Input/output error", "old"},
      {"rename", EXDEV, false, "Invalid cross-device link", "old"},
      {"folder", EIO, false, "the file is in place, but its folder could not be put on the disk: Input/output error",
       "new"},
      {"folder", EINVAL, true, "", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + " " + strerror(c.error));
    qel_test::write_text(path, "old");
    Recorder r;
    r.fail = c.fail;
    r.error = c.error;
    RecordedWriter writer(&r);
    char why[256] = "";
    EXPECT_EQ(FileOutputWriteWhole(path.c_str(), "new", 3, why, sizeof(why)), c.done);
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(qel_test::read_text(path), c.content);
    EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"prefs"}));
  }

  // The temporary cannot be removed after a failed write.
  qel_test::write_text(path, "old");
  Recorder r;
  r.fail = "remove";
  r.error = EBUSY;
  RecordedWriter writer(&r);
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  const std::string temp = out.temp;
  errno = ENOSPC;
  char why[kFileOutputPathMax + 256] = "";
  EXPECT_FALSE(FileOutputCommit(&out, false, nullptr, why, sizeof(why)));
  EXPECT_EQ(std::string(why), std::string("No space left on device; the unfinished ") + temp +
                                  " could not be removed: Device or resource busy");
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
  const std::string second = out.temp;
  EXPECT_FALSE(FileOutputAbandon(&out, why, sizeof(why)));
  EXPECT_EQ(std::string(why), "the unfinished " + second + " could not be removed: Device or resource busy");
  EXPECT_EQ(qel_test::read_text(path), "old");
}

// A file given a new name without replacing anything: a hard link, then the
// old name removed; whatever holds the new name (a file, a link that leads
// nowhere) stays, and EEXIST says so. Without hard links (EPERM, ENOTSUP) a
// rename that replaces nothing does the same, and without that rename too
// (EINVAL, ENOSYS) a plain rename once the name is seen to be free. Any other
// failure is the system's, with nothing changed; an old name that cannot be
// removed takes the new one away again.
TEST(FileOutput, ARenameWithoutReplacingLeavesWhatHoldsTheName) {
  qel_test::TempDir dir;
  const std::string from = dir.file("save.srm");
  const std::string to = dir.file("save.srm.damaged");
  enum Holder { kNothing, kFile, kDanglingLink };
  const std::vector<std::string> linked = {"link save.srm to save.srm.damaged", "remove save.srm"};
  const std::vector<std::string> link_only = {"link save.srm to save.srm.damaged"};
  const std::vector<std::string> no_link = {"link save.srm to save.srm.damaged",
                                            "rename save.srm to save.srm.damaged replacing nothing"};
  std::vector<std::string> plain_rename = no_link;
  plain_rename.push_back("rename save.srm (7) to save.srm.damaged");
  const struct {
    const char* name;
    Holder holder;
    const char* fail;
    int fail_error;
    int error;  // 0: moved
    std::vector<std::string> calls;
    const char* fail_too = "";
    int error_too = 0;
  } cases[] = {
      {"a free name", kNothing, "", 0, 0, linked},
      {"a file holds the name", kFile, "", 0, EEXIST, link_only},
      {"a link to nothing holds the name", kDanglingLink, "", 0, EEXIST, link_only},
      {"no hard links, a free name", kNothing, "link", EPERM, 0, no_link},
      {"no hard links, a file holds the name", kFile, "link", ENOTSUP, EEXIST, no_link},
      {"no hard links, a rename that fails", kNothing, "link", EPERM, EIO, no_link, "rename_noreplace", EIO},
      {"no hard links nor such a rename, a free name", kNothing, "link", EPERM, 0, plain_rename, "rename_noreplace",
       EINVAL},
      {"no hard links nor such a rename, a file holds the name", kFile, "link", ENOTSUP, EEXIST, no_link,
       "rename_noreplace", ENOSYS},
      {"no hard links nor such a rename, a link to nothing holds the name", kDanglingLink, "link", EPERM, EEXIST,
       no_link, "rename_noreplace", EINVAL},
      {"a link that fails", kNothing, "link", EIO, EIO, link_only},
      {"an old name that cannot be removed", kNothing, "remove", EROFS, EROFS,
       {"link save.srm to save.srm.damaged", "remove save.srm", "remove save.srm.damaged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
    qel_test::write_text(from, "damaged");
    if (c.holder == kFile) qel_test::write_text(to, "kept");
    if (c.holder == kDanglingLink) {
      ASSERT_EQ(symlink("nowhere", to.c_str()), 0);
    }
    Recorder r;
    r.fail = c.fail;
    r.error = c.fail_error;
    r.fail_too = c.fail_too;
    r.error_too = c.error_too;
    bool moved;
    int error;
    {
      RecordedWriter writer(&r);
      errno = 0;
      moved = FileOutputRenameWithoutReplacing(from.c_str(), to.c_str());
      error = errno;
    }
    EXPECT_EQ(moved, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << strerror(error);
    }
    EXPECT_EQ(r.calls, c.calls);
    if (c.error == 0) {
      EXPECT_FALSE(exists(from));
      EXPECT_EQ(qel_test::read_text(to), "damaged");
      continue;
    }
    if (c.fail != std::string("remove")) {
      EXPECT_EQ(qel_test::read_text(from), "damaged");
      if (c.holder == kFile) {
        EXPECT_EQ(qel_test::read_text(to), "kept");
      } else if (c.holder == kDanglingLink) {
        EXPECT_EQ(std::filesystem::read_symlink(to).string(), "nowhere");
      } else {
        EXPECT_FALSE(exists(to));
      }
    }
  }

  // A link is given the new name itself, not the file it leads to.
  for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
  qel_test::write_text(dir.file("elsewhere"), "file");
  ASSERT_EQ(symlink("elsewhere", from.c_str()), 0);
  ASSERT_TRUE(FileOutputRenameWithoutReplacing(from.c_str(), to.c_str()));
  EXPECT_EQ(std::filesystem::read_symlink(to).string(), "elsewhere");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"elsewhere", "save.srm.damaged"}));
}

// The new file matters more than the copy of the old one: a backup that
// cannot be made (a folder holds its name, a file there cannot be replaced,
// or the copy of a linked file has nowhere to go) is told apart, and the new
// file takes its place all the same. What stands at the backup's name is
// left as it was, and no temporary stays behind.
TEST(FileOutput, ABackupThatCannotBeMadeIsToldApartAndTheNewFileIsWritten) {
  enum Obstacle { kFolder, kUnreplaceableFile, kFolderForALinkedFile };
  const struct {
    const char* name;
    Obstacle obstacle;
    const char* why;
  } cases[] = {
      {"a folder that is not empty", kFolder, "Is a directory"},
      {"a file that cannot be replaced", kUnreplaceableFile, "Operation not permitted"},
      {"a folder where a linked file's copy belongs", kFolderForALinkedFile, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::TempDir dir;
    const std::string path = dir.file("save.srm");
    const std::string bak = path + ".bak";
    std::string written_to = path;
    if (c.obstacle == kFolderForALinkedFile) {
      written_to = dir.file("synced.srm");
      ASSERT_EQ(symlink(written_to.c_str(), path.c_str()), 0);
    }
    // Nothing to keep yet: no reason, and nothing at the backup's name.
    char backup_why[kFileOutputPathMax] = "stale";
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("first", out.file);
    ASSERT_TRUE(FileOutputCommit(&out, true, bak.c_str(), nullptr, 0, backup_why, sizeof(backup_why)));
    EXPECT_STREQ(backup_why, "");
    EXPECT_FALSE(exists(bak));
    EXPECT_EQ(qel_test::read_text(written_to), "first");
    std::unique_ptr<qel_test::WriteFault> fault;
    if (c.obstacle == kUnreplaceableFile) {
      qel_test::write_text(bak, "older");
      fault = std::make_unique<qel_test::WriteFault>(qel_test::WriteFault::Kind::kCannotReplace, bak, EPERM);
    } else {
      ASSERT_EQ(mkdir(bak.c_str(), 0755), 0);
      qel_test::write_text(bak + "/inside", "x");
    }
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("second", out.file);
    char why[kFileOutputPathMax + 256] = "";
    snprintf(backup_why, sizeof(backup_why), "stale");
    EXPECT_TRUE(FileOutputCommit(&out, true, bak.c_str(), why, sizeof(why), backup_why, sizeof(backup_why))) << why;
    fault.reset();
    EXPECT_STREQ(backup_why, c.why);
    EXPECT_EQ(qel_test::read_text(path), "second");
    EXPECT_EQ(qel_test::read_text(written_to), "second");
    if (c.obstacle == kUnreplaceableFile) {
      EXPECT_EQ(qel_test::read_text(bak), "older");
    } else {
      EXPECT_EQ(qel_test::names_in(bak), std::vector<std::string>{"inside"});
    }
    const std::vector<std::string> names = qel_test::names_in(dir.path());
    EXPECT_EQ(names.size(), c.obstacle == kFolderForALinkedFile ? 3u : 2u) << "a temporary was left";

    // A backup that is made empties the reason.
    std::filesystem::remove_all(bak);
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("third", out.file);
    ASSERT_TRUE(FileOutputCommit(&out, true, bak.c_str(), why, sizeof(why), backup_why, sizeof(backup_why))) << why;
    EXPECT_STREQ(backup_why, "");
    EXPECT_EQ(qel_test::read_text(bak), "second");
  }
}

// A link at the path stays a link: the file at its end is replaced, its
// temporary made beside it; a chain of links and a link relative to its own
// folder are followed. A link to nothing is written where it points, and
// refused with the reason when that folder does not exist.
TEST(FileOutput, ALinkAtThePathStaysAndTheFileItLeadsToIsReplaced) {
  qel_test::TempDir dir;
  std::filesystem::create_directories(dir.file("synced/deep"));
  std::filesystem::create_directories(dir.file("game"));
  const std::string save = dir.file("game/save.srm");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, its text
    std::string target;   // the file written
    bool exists_before;
  };
  const Case cases[] = {
      {"an absolute link", {{save, dir.file("synced/save.srm")}}, dir.file("synced/save.srm"), true},
      {"a relative link", {{save, "../synced/deep/save.srm"}}, dir.file("synced/deep/save.srm"), true},
      {"a chain of links",
       {{save, "../synced/middle"}, {dir.file("synced/middle"), "deep/end.srm"}},
       dir.file("synced/deep/end.srm"),
       true},
      {"a link to nothing", {{save, "../synced/new.srm"}}, dir.file("synced/new.srm"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, text] : c.links) ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
    if (c.exists_before) qel_test::write_text(c.target, "old");
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, save.c_str(), nullptr, 0));
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(out.temp).parent_path()),
              std::filesystem::canonical(std::filesystem::path(c.target).parent_path()));
    fputs("new", out.file);
    char why[256] = "";
    ASSERT_TRUE(FileOutputCommit(&out, true, nullptr, why, sizeof(why))) << why;
    for (const auto& [link, text] : c.links) EXPECT_EQ(kind_of(link), S_IFLNK);
    EXPECT_EQ(kind_of(c.target), S_IFREG);
    EXPECT_EQ(qel_test::read_text(save), "new");
    EXPECT_EQ(qel_test::read_text(c.target), "new");
    EXPECT_EQ(qel_test::names_in(dir.file("game")), (std::vector<std::string>{"save.srm"}));
    for (const auto& [link, text] : c.links) unlink(link.c_str());
    unlink(c.target.c_str());
  }

  // A link into a folder that does not exist: refused, the link left alone.
  ASSERT_EQ(symlink("../gone/save.srm", save.c_str()), 0);
  char why[256] = "";
  EXPECT_FALSE(FileOutputWriteWhole(save.c_str(), "new", 3, why, sizeof(why)));
  EXPECT_STREQ(why, "No such file or directory");
  EXPECT_EQ(kind_of(save), S_IFLNK);
  EXPECT_FALSE(exists(dir.file("gone")));

  // With a backup the old file at the link's end is copied to the backup's
  // name (all of it, however large), and the link's end is replaced where it
  // is.
  unlink(save.c_str());
  const std::string end = dir.file("synced/save.srm");
  std::string first;
  for (int i = 0; i < 40000; ++i) first += static_cast<char>('a' + i % 23);
  qel_test::write_text(end, first);
  ASSERT_EQ(symlink(end.c_str(), save.c_str()), 0);
  FileOutput out;
  ASSERT_TRUE(FileOutputOpen(&out, save.c_str(), nullptr, 0));
  fputs("second", out.file);
  ASSERT_TRUE(FileOutputCommit(&out, true, (save + ".bak").c_str(), why, sizeof(why))) << why;
  EXPECT_EQ(kind_of(save), S_IFLNK);
  EXPECT_EQ(qel_test::read_text(end), "second");
  EXPECT_EQ(kind_of(save + ".bak"), S_IFREG);
  EXPECT_EQ(qel_test::read_text(save + ".bak"), first);
}

// What stands at the path is looked at again at the commit: a pipe, a folder
// or a link to another file that took the name meanwhile is refused with
// the reason and left as it is, and the temporary goes.
TEST(FileOutput, WhatTookThePathBeforeTheCommitIsLeftAsItIs) {
  qel_test::TempDir dir;
  const std::string path = dir.file("state");
  const std::string other = dir.file("other");
  struct Case {
    const char* name;
    mode_t kind;
    const char* why;
    int error;
  };
  const Case cases[] = {
      {"a named pipe", S_IFIFO, "it is a named pipe now; it was left as it is", EINVAL},
      {"a folder", S_IFDIR, "it is a directory now; it was left as it is", EISDIR},
      {"a link to another file", S_IFLNK, "it is a link to another file now; it was left as it is", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::write_text(path, "old");
    qel_test::write_text(other, "other");
    FileOutput out;
    ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), nullptr, 0));
    fputs("new", out.file);
    unlink(path.c_str());
    std::unique_ptr<qel_test::PipeReader> reader;
    if (c.kind == S_IFIFO) {
      reader = std::make_unique<qel_test::PipeReader>(path);
    } else if (c.kind == S_IFDIR) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    }
    char why[256] = "";
    EXPECT_FALSE(FileOutputCommit(&out, true, nullptr, why, sizeof(why)));
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(kind_of(path), c.kind);
    EXPECT_EQ(qel_test::read_text(other), "other");
    EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"other", "state"}));
    reader.reset();
    std::filesystem::remove_all(path);
  }
}

// A stream is written at its path as it goes: what was flushed is in the
// file under its own name while it is open; it starts empty or goes on
// after the existing bytes, through a link at its end; an abandoned stream
// that created or emptied its file removes it, an appended one keeps it.
TEST(FileOutput, AStreamIsWrittenAtItsPathAsItGoes) {
  qel_test::TempDir dir;
  const std::string path = dir.file("log.txt");
  qel_test::write_text(path, "earlier run\n");
  FileOutput out;
  ASSERT_TRUE(FileOutputOpenStream(&out, path.c_str(), FileOutputStart::kEmpty, nullptr, 0));
  EXPECT_TRUE(out.in_place);
  EXPECT_EQ(qel_test::read_text(path), "");
  fputs("line 1\n", out.file);
  fflush(out.file);
  EXPECT_EQ(qel_test::read_text(path), "line 1\n");
  EXPECT_TRUE(FileOutputCommit(&out, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"log.txt"}));

  ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
  ASSERT_TRUE(FileOutputOpenStream(&out, dir.file("link").c_str(), FileOutputStart::kAppend, nullptr, 0));
  fputs("line 2\n", out.file);
  EXPECT_TRUE(FileOutputAbandon(&out));
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\n");
  EXPECT_EQ(kind_of(dir.file("link")), S_IFLNK);

  ASSERT_TRUE(FileOutputOpenStream(&out, dir.file("fresh.txt").c_str(), FileOutputStart::kEmpty, nullptr, 0));
  fputs("gone\n", out.file);
  EXPECT_TRUE(FileOutputAbandon(&out));
  EXPECT_FALSE(exists(dir.file("fresh.txt")));
  // Emptied through a link: the link and its file stay, the file empty.
  ASSERT_TRUE(FileOutputOpenStream(&out, dir.file("link").c_str(), FileOutputStart::kEmpty, nullptr, 0));
  fputs("gone too\n", out.file);
  fflush(out.file);
  EXPECT_TRUE(FileOutputAbandon(&out));
  EXPECT_EQ(out.file, nullptr);
  EXPECT_EQ(kind_of(dir.file("link")), S_IFLNK);
  EXPECT_EQ(qel_test::read_text(path), "");

  // The same refusals as for a whole file.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  char why[64] = "";
  EXPECT_FALSE(FileOutputOpenStream(&out, dir.file("pipe").c_str(), FileOutputStart::kAppend, why, sizeof(why)));
  EXPECT_STREQ(why, "no program is reading from the pipe");
  EXPECT_FALSE(FileOutputOpenStream(&out, dir.path().c_str(), FileOutputStart::kAppend, why, sizeof(why)));
  EXPECT_STREQ(why, "Is a directory");
  EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"link", "log.txt", "pipe"}));
}

}  // namespace
