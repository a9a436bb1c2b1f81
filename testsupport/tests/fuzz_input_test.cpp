// The fuzz targets' input pieces: cutting an input into parts, the scratch
// folder that is emptied without following links, and the folder whose files
// are rewritten only when they change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/fuzz_input.h"
#include "testsupport/test_env.h"

namespace {

std::vector<std::string> cut(const std::string& input, size_t max_parts) {
  std::vector<std::string> out;
  for (const qel_test::FuzzPart& p : qel_test::fuzz_parts(reinterpret_cast<const uint8_t*>(input.data()),
                                                           input.size(), max_parts)) {
    // Built from pointer and size, so a zero byte inside a part does not end it.
    out.emplace_back(reinterpret_cast<const char*>(p.data), p.size);
  }
  return out;
}

TEST(FuzzInput, PartsAreCutAtEverySeparatorUpToTheLimit) {
  const std::string s = qel_test::kFuzzPartSeparator;
  using V = std::vector<std::string>;
  // An empty input is still one part, an empty one.
  EXPECT_EQ(cut("", 4), V{""});
  EXPECT_EQ(cut("abc", 4), V{"abc"});
  EXPECT_EQ(cut("a" + s + "b" + s + s + "c", 8), (V{"a", "b", "", "c"}));
  EXPECT_EQ(cut("a" + s, 8), (V{"a", ""}));
  // With a limit of 2 only the first separator cuts; the last part keeps the rest, separator
  // included.
  EXPECT_EQ(cut("a" + s + "b" + s + "c", 2), (V{"a", "b" + s + "c"}));
  // A separator short of its last byte is plain data and cuts nothing.
  EXPECT_EQ(cut("a" + s.substr(0, s.size() - 1), 8), V{"a" + s.substr(0, s.size() - 1)});
  EXPECT_TRUE(cut("a", 0).empty());

  // Cutting undoes the join, and the empty middle part survives.
  const std::vector<uint8_t> joined = qel_test::fuzz_join({{'x'}, {}, {'y', 'z'}});
  EXPECT_EQ(cut(std::string(joined.begin(), joined.end()), 8), (V{"x", "", "yz"}));
}

TEST(FuzzInput, ClearingTheScratchRemovesLinksNotWhatTheyPointAt) {
  qel_test::TempDir outside;
  const std::string kept = outside.file("kept");
  qel_test::write_text(kept, "stays");
  const std::string& scratch = qel_test::fuzz_scratch();
  ASSERT_FALSE(scratch.empty());
  ASSERT_EQ(mkdir((scratch + "/folder").c_str(), 0755), 0);
  ASSERT_FALSE(qel_test::fuzz_write("folder/file", std::string("x")).empty());
  // This link leads to a folder and sits a level down, the next leads to a file from the top
  // level; a removal that went through this one would delete kept.
  ASSERT_EQ(symlink(outside.path().c_str(), (scratch + "/folder/link").c_str()), 0);
  ASSERT_EQ(symlink(kept.c_str(), (scratch + "/link").c_str()), 0);

  qel_test::fuzz_clear_scratch();
  struct stat st;
  // lstat looks at the link itself, so a link left behind would be found even if its target were
  // gone.
  EXPECT_NE(lstat((scratch + "/folder").c_str(), &st), 0);
  EXPECT_NE(lstat((scratch + "/link").c_str(), &st), 0);
  EXPECT_EQ(qel_test::read_text(kept), "stays");
  EXPECT_EQ(stat(scratch.c_str(), &st), 0);

  std::vector<uint8_t> bytes;
  EXPECT_TRUE(qel_test::fuzz_read(qel_test::fuzz_write("f", std::string("abc")), &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_FALSE(qel_test::fuzz_read(scratch + "/missing", &bytes));
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::vector<uint8_t> bytes;
  // EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(qel_test::fuzz_read(path, &bytes)) << path;
  return bytes;
}

TEST(FuzzInput, FolderFilesHoldWhatWasLastPutAndUnputFilesGo) {
  using B = std::vector<uint8_t>;
  qel_test::FuzzFolder folder("kept");
  const uint8_t long_file[] = {1, 2, 3, 4, 5, 6};
  const uint8_t short_file[] = {9, 8};
  folder.begin();
  const std::string a = folder.put("a", long_file, sizeof(long_file));
  // The fourth argument is the file's full size: 2 bytes given and 5 asked for yield 9, 8, 0, 0,
  // 0.
  const std::string b = folder.put("b", short_file, sizeof(short_file), 5);
  folder.sweep();
  ASSERT_EQ(a, folder.path() + "/a");
  EXPECT_EQ(bytes_of(a), (B{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(bytes_of(b), (B{9, 8, 0, 0, 0}));

  // A shorter file padded past its old end keeps none of the old bytes; an
  // unchanged file that went missing is written again; b, not put, goes.
  folder.begin();
  folder.put("a", short_file, sizeof(short_file), 4);
  folder.sweep();
  folder.begin();
  ASSERT_EQ(unlink(a.c_str()), 0);
  // The same content as in the round before, so a comparison with the last put alone would skip
  // the write and leave no file.
  folder.put("a", short_file, sizeof(short_file), 4);
  folder.sweep();
  EXPECT_EQ(bytes_of(a), (B{9, 8, 0, 0}));
  struct stat st;
  EXPECT_NE(lstat(b.c_str(), &st), 0);

  // Put again after it went, b is written again.
  folder.begin();
  folder.put("a", short_file, sizeof(short_file), 4);
  // The same bytes as b had in the first round: a record of them that outlived the file would make
  // this put look unchanged.
  folder.put("b", short_file, sizeof(short_file), 5);
  folder.sweep();
  EXPECT_EQ(bytes_of(b), (B{9, 8, 0, 0, 0}));
  EXPECT_TRUE(folder.put("missing/c", short_file, sizeof(short_file)).empty());
}

}  // namespace
