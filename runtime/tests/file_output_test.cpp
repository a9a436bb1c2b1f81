// The whole-file writer: a regular file (or nothing) is replaced through a
// temporary renamed over it, so that a failed write keeps the old file; a
// named pipe or a device takes the bytes in place and stays what it is; a
// folder, a link to one and other kinds of file are refused unwritten.
#include "runtime/file_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"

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
  EXPECT_EQ(qel_test::read_text(path + ".tmp"), "new text");
  ASSERT_TRUE(FileOutputCommit(&out, true, nullptr, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(path), "new text");
  EXPECT_FALSE(exists(path + ".tmp"));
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
  FileOutputAbandon(&out);
  EXPECT_EQ(qel_test::read_text(path), "new text");
  EXPECT_FALSE(exists(path + ".tmp"));

  // Nothing at the path: the file is made. A link to a regular file is
  // replaced by the file, and the file it named stays.
  EXPECT_TRUE(FileOutputWriteWhole(dir.file("fresh").c_str(), "abc", 3, nullptr, 0));
  EXPECT_EQ(qel_test::read_text(dir.file("fresh")), "abc");
  ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
  EXPECT_TRUE(FileOutputWriteWhole(dir.file("link").c_str(), "xyz", 3, nullptr, 0));
  EXPECT_EQ(kind_of(dir.file("link")), S_IFREG);
  EXPECT_EQ(qel_test::read_text(dir.file("link")), "xyz");
  EXPECT_EQ(qel_test::read_text(path), "new text");
}

// A disk that fills up: the commit fails with the system's reason, the
// temporary file goes and the old file stays whole (each test runs in its
// own process, so the file size limit ends with it).
TEST(FileOutput, AWriteThatDoesNotFitKeepsTheOldFile) {
  qel_test::TempDir dir;
  const std::string path = dir.file("out.bin");
  qel_test::write_text(path, "old contents");
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string big(10000, 'x');
  char why[64] = "";
  EXPECT_FALSE(FileOutputWriteWhole(path.c_str(), big.data(), big.size(), why, sizeof(why)));
  EXPECT_STREQ(why, "File too large");
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(qel_test::read_text(path), "old contents");
  EXPECT_FALSE(exists(path + ".tmp"));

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
  EXPECT_FALSE(exists(path + ".tmp"));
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
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_FALSE(exists(dir.file("pipe.bak")));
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
  EXPECT_FALSE(exists(path + ".tmp"));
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
    EXPECT_FALSE(exists(c.path + ".tmp"));
  }
  EXPECT_EQ(qel_test::read_text(folder + "/inside"), "kept");
  close(sock);

  // No name, and a name too long to take ".tmp".
  char why[64] = "";
  EXPECT_FALSE(FileOutputWriteWhole("", "x", 1, why, sizeof(why)));
  EXPECT_STREQ(why, "no file name");
  EXPECT_FALSE(FileOutputWriteWhole(nullptr, "x", 1, nullptr, 0));
  const std::string long_name = dir.path() + "/" + std::string(kFileOutputPathMax, 'n');
  EXPECT_FALSE(FileOutputWriteWhole(long_name.c_str(), "x", 1, why, sizeof(why)));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
