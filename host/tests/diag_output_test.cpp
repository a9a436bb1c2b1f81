// The diagnostics' files: the logs are written at their own names as they
// go, each line whole as soon as it ends, so that a crash keeps them; a
// missing folder or a full disk turns the output off with one line. Files
// written at once replace the old file only when complete. Also the digests
// they print.
#include "host/diag_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// How many names a folder holds.
long entries(const std::string& folder) {
  return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

TEST(DiagDigests, MatchPublishedValuesAndTheStatedSeed) {
  char text[65];
  Qel1Sha256Hex("abc", 3, text);
  EXPECT_STREQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Qel1Sha256Hex("", 0, text);
  EXPECT_STREQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The seed is the stated decimal 1,469,598,103,934,665,603; values from an
  // independent implementation of FNV-1a with that seed.
  EXPECT_EQ(kQel1DiagHashSeed, 1469598103934665603ull);
  EXPECT_EQ(Qel1Fnv1a64("", 0), kQel1DiagHashSeed);
  EXPECT_EQ(Qel1Fnv1a64("Quillomar", 9), 0x5ade50bab9d8132bull);
  const std::string zeros(131072, '\0');
  EXPECT_EQ(Qel1Fnv1a64(zeros.data(), zeros.size()), 0x83f7c309b5b50383ull);
  // Continuing a hash is the same as hashing the joined bytes.
  EXPECT_EQ(Qel1Fnv1a64("mar", 3, Qel1Fnv1a64("Quillo", 6)), Qel1Fnv1a64("Quillomar", 9));
}

TEST(DiagOutput, ALogIsWrittenAtItsNameALineAtATime) {
  qel_test::TempDir dir;
  const std::string path = dir.file("log.jsonl");
  qel_test::write_text(path, "previous run\n");
  Qel1DiagOutput out;
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, nullptr));
  EXPECT_EQ(qel_test::read_text(path), "");
  // Each line is in the file as soon as it ends, without a flush or a close.
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "line %d\n", 1));
  EXPECT_EQ(qel_test::read_text(path), "line 1\n");
  EXPECT_TRUE(Qel1DiagOutputWrite(&out, "line 2\n", 7));
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\n");
  // A line made of pieces, longer than a stream's usual buffer, arrives
  // whole when it ends and not before.
  const std::string piece(1000, 'p');
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "%s", piece.c_str()));
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\n");
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "\n"));
  std::string expected = "line 1\nline 2\n";
  for (int i = 0; i < 20; ++i) expected += piece;
  expected += "\n";
  EXPECT_EQ(qel_test::read_text(path), expected);
  EXPECT_TRUE(Qel1DiagOutputClose(&out));
  EXPECT_EQ(qel_test::read_text(path), expected);
  EXPECT_EQ(entries(dir.path()), 1);
  EXPECT_FALSE(Qel1DiagOutputIsOpen(&out));
  EXPECT_FALSE(Qel1DiagOutputPrintf(&out, "after\n"));
  EXPECT_TRUE(Qel1DiagOutputClose(&out));  // nothing open: nothing to do

  // Appending goes on after the existing file's bytes.
  qel_test::write_text(path, "line 1\nline 2\n");
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kAppend, nullptr));
  Qel1DiagOutputPrintf(&out, "line 3\n");
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\nline 3\n");
  EXPECT_TRUE(Qel1DiagOutputClose(&out));
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\nline 3\n");

  // An abandoned output takes its file away; an appended one keeps it.
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kAppend, nullptr));
  Qel1DiagOutputAbandon(&out);
  EXPECT_EQ(qel_test::read_text(path), "line 1\nline 2\nline 3\n");
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, nullptr));
  Qel1DiagOutputPrintf(&out, "half\n");
  Qel1DiagOutputAbandon(&out);
  EXPECT_FALSE(exists(path));

  // The output a switch names, opened without a word.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Qel1DiagOutputOpenForSwitch(&out, "[test]", path.c_str(), "QEL1_TEST_LOG"));
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "switched\n"));
  EXPECT_TRUE(Qel1DiagOutputClose(&out));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(qel_test::read_text(path), "switched\n");
}

// An output that holds its lines keeps them until it is flushed or closed;
// a line that would not fit in what is left of the buffer sends the lines
// before it first. Whenever the file is read it ends on a whole line.
TEST(DiagOutput, HeldLinesReachTheFileAtAFlushOrAsTheBufferFillsAlwaysWhole) {
  qel_test::TempDir dir;
  const std::string path = dir.file("held.jsonl");
  Qel1DiagOutput out;
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, nullptr));
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "header\n"));
  EXPECT_EQ(qel_test::read_text(path), "header\n");  // before holding: at once
  Qel1DiagOutputHoldLines(&out);
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "line %d\n", 1));
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "line %d\n", 2));
  EXPECT_EQ(qel_test::read_text(path), "header\n");
  EXPECT_TRUE(Qel1DiagOutputFlush(&out));
  EXPECT_EQ(qel_test::read_text(path), "header\nline 1\nline 2\n");

  // Lines of 1,000 bytes: 65 fill all but 536 bytes of the 64 KiB buffer,
  // so the 66th sends the 65 before it.
  const std::string body(999, 'x');
  std::string expected = qel_test::read_text(path);
  for (int i = 1; i <= 65; ++i) {
    EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "%s\n", body.c_str()));
    ASSERT_EQ(qel_test::read_text(path), expected) << "after line " << i;
  }
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "%s\n", body.c_str()));
  for (int i = 0; i < 65; ++i) expected += body + "\n";
  EXPECT_EQ(qel_test::read_text(path), expected);
  // A line in pieces may grow to the whole buffer: the held line before it
  // goes first, and the pieces stay until a flush.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "%s", body.c_str()));
  expected += body + "\n";
  EXPECT_EQ(qel_test::read_text(path), expected);
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "\n"));
  EXPECT_EQ(qel_test::read_text(path), expected);
  EXPECT_TRUE(Qel1DiagOutputClose(&out));
  for (int i = 0; i < 60; ++i) expected += body;
  EXPECT_EQ(qel_test::read_text(path), expected + "\n");

  // Opened again, it flushes each line again.
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, nullptr));
  EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "again\n"));
  EXPECT_EQ(qel_test::read_text(path), "again\n");
  EXPECT_TRUE(Qel1DiagOutputClose(&out));
}

TEST(DiagOutput, AMissingFolderIsReportedAndNothingIsCreated) {
  qel_test::TempDir dir;
  const std::string path = dir.file("no/such/folder/log.txt");
  Qel1DiagOutput out;
  std::string why;
  EXPECT_FALSE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, &why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(Qel1DiagOutputIsOpen(&out));
  EXPECT_FALSE(Qel1DiagOutputWrite(&out, "x", 1));
  why.clear();
  EXPECT_FALSE(Qel1DiagWriteWholeFile(path.c_str(), "x", 1, &why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(Qel1DiagOutputOpen(&out, "[test]", "", Qel1DiagOpenMode::kReplace, &why));
}

TEST(DiagOutput, AFullDiskTurnsTheLogOffWithOneLineAndKeepsWhatWasWritten) {
  qel_test::TempDir dir;
  const std::string path = dir.file("big.bin");
  const qel_test::FileSizeLimit limit(4096);
  Qel1DiagOutput out;
  ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", path.c_str(), Qel1DiagOpenMode::kReplace, nullptr));
  const std::string block(1000, 'b');
  testing::internal::CaptureStderr();
  int written = 0;
  while (written < 100 && Qel1DiagOutputWrite(&out, block.data(), block.size())) ++written;
  EXPECT_EQ(written, 4);
  EXPECT_FALSE(Qel1DiagOutputWrite(&out, block.data(), block.size()));
  EXPECT_TRUE(Qel1DiagOutputClose(&out));  // already closed by the failure
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[test] could not write " + path + ": File too large; this output is off\n");
  EXPECT_EQ(qel_test::read_text(path).substr(0, 4000), std::string(4000, 'b'));
  std::filesystem::remove(path);
  qel_test::write_text(path, "old");

  // A whole file that does not fit leaves the old one in place.
  const std::string big(8192, 'w');
  std::string why;
  EXPECT_FALSE(Qel1DiagWriteWholeFile(path.c_str(), big.data(), big.size(), &why));
  EXPECT_EQ(why, "File too large");
  EXPECT_EQ(qel_test::read_text(path), "old");
  EXPECT_EQ(entries(dir.path()), 1);
  EXPECT_TRUE(Qel1DiagWriteWholeFile(path.c_str(), "new", 3, nullptr));
  EXPECT_EQ(qel_test::read_text(path), "new");
}

TEST(DiagOutput, FoldersAreMadeOnceAndAFileInTheWayIsNamed) {
  qel_test::TempDir dir;
  std::string why;
  EXPECT_TRUE(Qel1DiagMakeFolder(dir.file("a").c_str(), &why));
  EXPECT_TRUE(Qel1DiagMakeFolder(dir.file("a").c_str(), &why));
  qel_test::write_text(dir.file("f"), "");
  EXPECT_FALSE(Qel1DiagMakeFolder(dir.file("f").c_str(), &why));
  EXPECT_EQ(why, "a file of that name is in the way");
  EXPECT_FALSE(Qel1DiagMakeFolder(dir.file("x/y").c_str(), &why));
  EXPECT_EQ(why, "No such file or directory");
}

// A pipe named for a diagnostic takes its lines in place (an appending one
// reads nothing from it first) and stays a pipe; a folder, or a link to one,
// is refused with the switch's one line.
TEST(DiagOutput, APipeTakesTheLinesInPlaceAndAFolderIsRefusedWithOneLine) {
  qel_test::TempDir dir;
  for (Qel1DiagOpenMode mode : {Qel1DiagOpenMode::kReplace, Qel1DiagOpenMode::kAppend}) {
    SCOPED_TRACE(mode == Qel1DiagOpenMode::kAppend ? "appending" : "replacing");
    qel_test::PipeReader reader(dir.file("log.pipe"));
    Qel1DiagOutput out;
    ASSERT_TRUE(Qel1DiagOutputOpen(&out, "[test]", reader.path().c_str(), mode, nullptr));
    EXPECT_TRUE(Qel1DiagOutputPrintf(&out, "line %d\n", 1));
    EXPECT_TRUE(Qel1DiagOutputWrite(&out, "line 2\n", 7));
    EXPECT_TRUE(Qel1DiagOutputClose(&out));
    EXPECT_EQ(reader.text(), "line 1\nline 2\n");
    struct stat st {};
    ASSERT_EQ(lstat(reader.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(qel_test::temporaries_beside(reader.path()), std::vector<std::string>{});
  }
  {
    qel_test::PipeReader reader(dir.file("whole.pipe"));
    EXPECT_TRUE(Qel1DiagWriteWholeFile(reader.path().c_str(), "whole", 5, nullptr));
    EXPECT_EQ(reader.text(), "whole");
  }

  const std::string folder = dir.file("folder");
  const std::string link = dir.file("folder-link");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::filesystem::create_directory_symlink(folder, link);
  for (const std::string& path : {folder, link}) {
    Qel1DiagOutput out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Qel1DiagOutputOpenForSwitch(&out, "[test]", path.c_str(), "QEL1_TEST_LOG"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[test] cannot create " + path + " (QEL1_TEST_LOG): Is a directory; that output is off\n");
    std::string why;
    EXPECT_FALSE(Qel1DiagWriteWholeFile(path.c_str(), "x", 1, &why));
    EXPECT_EQ(why, "Is a directory");
    EXPECT_EQ(qel_test::temporaries_beside(path), std::vector<std::string>{});
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
