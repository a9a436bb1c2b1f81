// The lock on the folder of a program's saves: a folder that another copy
// holds is in use, the folder of the other program's saves inside it is not,
// and a released lock lets another copy in.
#include "macos/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/test_env.h"

namespace {

// Whether another copy (a lock of its own on the folder) could take the folder now.
bool another_copy_could_lock(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
}

TEST(FolderLock, OneCopyPerFolder) {
  qel_test::TempDir dir;
  const std::string user = dir.path();
  const std::string variant = dir.file("saves/tassa");
  std::filesystem::create_directories(variant);

  // Another copy holds the user directory.
  const int other = open(user.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::string why = "untouched";
  EXPECT_EQ(Qel1LockSaveFolder(user, &why), Qel1FolderLock::kInUse);
  EXPECT_EQ(why, "untouched");
  // The variant program's folder inside it is its own.
  EXPECT_EQ(Qel1LockSaveFolder(variant, &why), Qel1FolderLock::kTaken);
  EXPECT_FALSE(another_copy_could_lock(variant));
  close(other);

  // Taking another folder gives the first one up.
  EXPECT_EQ(Qel1LockSaveFolder(user, &why), Qel1FolderLock::kTaken);
  EXPECT_TRUE(another_copy_could_lock(variant));
  EXPECT_FALSE(another_copy_could_lock(user));
  Qel1ReleaseSaveFolder();
  EXPECT_TRUE(another_copy_could_lock(user));
  // Nothing held: nothing happens, not even to a descriptor that took the
  // number of the lock's.
  const int unrelated = open(user.c_str(), O_RDONLY | O_DIRECTORY);
  Qel1ReleaseSaveFolder();
  EXPECT_NE(fcntl(unrelated, F_GETFD), -1);
  close(unrelated);

  EXPECT_EQ(Qel1LockSaveFolder(dir.file("missing"), &why), Qel1FolderLock::kUnavailable);
  EXPECT_EQ(why, "No such file or directory");
}

// The check a switch makes before it starts the other program: a folder
// that any copy holds (another process, or this one) is in use, a free one
// stays free after the check, and one that cannot be opened is not in use.
TEST(FolderLock, InUseIsTriedAndGivenUp) {
  qel_test::TempDir dir;
  const std::string user = dir.path();
  const std::string variant = dir.file("saves/tassa");
  std::filesystem::create_directories(variant);
  EXPECT_FALSE(Qel1SaveFolderInUse(variant));
  EXPECT_TRUE(another_copy_could_lock(variant)) << "the check gave the lock up";

  const int other = open(variant.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(Qel1SaveFolderInUse(variant));
  close(other);

  std::string why;
  ASSERT_EQ(Qel1LockSaveFolder(user, &why), Qel1FolderLock::kTaken);
  EXPECT_TRUE(Qel1SaveFolderInUse(user));
  EXPECT_FALSE(Qel1SaveFolderInUse(variant));
  EXPECT_FALSE(another_copy_could_lock(user)) << "this process's own lock stays";
  Qel1ReleaseSaveFolder();
  EXPECT_FALSE(Qel1SaveFolderInUse(dir.file("missing")));
}

}  // namespace
