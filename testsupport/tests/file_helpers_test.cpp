// The test support's helpers around files: what a writer left of a temporary
// file beside a path, and a piece of a test run in a child process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/file_output.h"
#include "testsupport/child_run.h"
#include "testsupport/test_env.h"

namespace {

using Names = std::vector<std::string>;

// Only the names that begin with "<name>.tmp" in the path's own folder count:
// not the file itself, not another file's temporary, not a name that merely
// holds ".tmp" further on, nor one in another folder.
TEST(TemporariesBeside, NamesTheLeftoversOfThePathOnly) {
  qel_test::TempDir dir;
  const std::string path = dir.file("save.srm");
  EXPECT_EQ(qel_test::temporaries_beside(path), Names{});
  for (const char* name : {"save.srm", "save.srm.bak", "save.srmtmp", "other.tmp", "save.sr.tmp", "x.save.srm.tmp",
                           "save.srm.tmp.12.3", "save.srm.tmp"}) {
    qel_test::write_text(dir.file(name), "");
  }
  std::filesystem::create_directory(dir.file("sub"));
  qel_test::write_text(dir.file("sub/save.srm.tmp.1.1"), "");
  EXPECT_EQ(qel_test::temporaries_beside(path), (Names{"save.srm.tmp", "save.srm.tmp.12.3"}));
  EXPECT_EQ(qel_test::temporaries_beside(dir.file("missing/save.srm")), Names{});
}

// What the whole-file writer leaves while a file is open is seen, and its
// commit leaves nothing.
TEST(TemporariesBeside, SeesTheWritersOwnTemporaryFile) {
  qel_test::TempDir dir;
  const std::string path = dir.file("state.sav");
  FileOutput out;
  char why[256];
  ASSERT_TRUE(FileOutputOpen(&out, path.c_str(), why, sizeof(why))) << why;
  const Names open = qel_test::temporaries_beside(path);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(dir.file(open[0]), out.temp);
  ASSERT_TRUE(FileOutputCommit(&out, true, nullptr, why, sizeof(why))) << why;
  EXPECT_EQ(qel_test::temporaries_beside(path), Names{});
}

TEST(RunInChild, GivesTheStatusAndStandardErrorAndEndsAPieceThatWaits) {
  qel_test::ChildRun run = qel_test::run_in_child([] {
    fprintf(stderr, "told\n");
    _exit(3);
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "told\n");
  run = qel_test::run_in_child([] {});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // An open of a pipe that no program reads waits for ever: the alarm ends it.
  qel_test::TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  run = qel_test::run_in_child([&pipe] { static_cast<void>(open(pipe.c_str(), O_WRONLY)); }, 1);
  EXPECT_FALSE(run.finished);
}

}  // namespace
